#include "run/run_log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "dos/clock.h"
#include "dos/failure.h"
#include "dos/files.h"
#include "dos/streams.h"
#include "run/state.h"
#include "textio/values.h"

namespace run {
namespace {

std::tm localNow(bool roundSeconds) {
  const timespec now = dos::currentTime();
  time_t seconds = now.tv_sec;
  if (roundSeconds && now.tv_nsec >= 500000000L) seconds += 1;
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

// One write per line, so that a line is out before the program can be
// stopped.
void writeOutputLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  if (!dos::writeToStream(STDOUT_FILENO, line)) dos::fail(dos::FailureKind::DeviceIOError, "standard output");
}

std::string timeText() {
  const std::tm t = localNow(true);
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string dateText() {
  const std::tm t = localNow(false);
  char text[48];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  return text;
}

// Each line goes to the file as it is written, so that a run killed at any
// moment leaves in the log every line written before. A dry run opens no
// log: its lines go to standard output.
void openRunLog() {
  if (state().dryRun) return;
  dos::openFile(kRunLogFile, state().runLogPath, dos::OpenMode::Append);
  dos::writeThrough(kRunLogFile);
}

void writeLogHeader() {
  const std::string time = timeText();
  writeLogLine("ZAPSWEEP run on " + time + " on " + dateText() + " on Target Directory " +
               state().targetDirectory);
  writeLogLine("");
}

void writeLogLine(std::string_view text) {
  if (state().dryRun) {
    writeOutputLine(text);
    return;
  }
  textio::writeTextLine(kRunLogFile, text);
}

void writeLogFooter() {
  writeLogLine("");
  const std::string time = timeText();
  writeLogLine("ZAPSWEEP finished on " + time + " on " + dateText());
  writeLogLine(std::string(76, '_'));
}

void closeRunLog() {
  if (!state().dryRun) dos::closeFile(kRunLogFile);
}

}  // namespace run
