// Member screening: the zero-byte test, the name test, the two scans and the
// verdict, which logs and deletes a member judged to be an advertisement.
#pragma once

#include <cstddef>
#include <string_view>

namespace inspect {

// Screens the current member (listing field 8 after name correction) by the
// listing fields 0, 2 and 7; deletes its file from the work directory when a
// test sets the ad flag. The ad flag is 0 again afterwards.
void screenMember();

// Shows the progress marks of a walk that made this many comparisons: one
// pair (character 254, then 176, each on row 12, column 1) stands for any
// number of pairs, since each pair leaves the screen as the one before did.
void showComparisonMarks(std::size_t comparisons);

// The announcement of a member scan: the log line "-> member was found in
// archive", then row 12 blanked and the "Testing" line written there, led by
// the scan's own blanks.
void announceMemberScan(std::string_view lead);

}  // namespace inspect
