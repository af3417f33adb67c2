// The run log: opened once for appending as file 5, a header, one line per
// finding, the error trap's lines and a footer. Every line is its text and CR
// LF, and reaches the file in one write when it is written. A dry run opens
// no log: the same lines go to standard output, each ended by LF.
#pragma once

#include <string>
#include <string_view>

namespace run {

void openRunLog();
void writeLogHeader();
void writeLogLine(std::string_view text);
void writeLogFooter();
void closeRunLog();
// One line on standard output, ended by LF, in one write: a dry run's log
// lines and its closing line. A failed write is "Device I/O error".
void writeOutputLine(std::string_view text);

// The time of day as hh:mm:ss (rounded to the nearest second, with carry) and
// the date as mm-dd-yyyy, both from the local clock, read afresh at each call.
std::string timeText();
std::string dateText();

}  // namespace run
