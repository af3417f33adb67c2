// The text signature scan: the first values of a small member, read as every
// text file is read, are compared with the text signatures.
#pragma once

#include <cstddef>

namespace inspect {

// At most this many values of a member are compared, each by its first
// kValueLength characters.
inline constexpr int kMaxValues = 44;
inline constexpr std::size_t kValueLength = 80;

// Scans the current member when listing field 2 is below the text size limit,
// field 7 ends in "-" and the ad flag is 0: logs "-> member was found in
// archive", shows the "Testing" line on row 12, reads the first values of
// "\ZAPSWEEP\TEMPDIR\" + member as file 3 (twice: once to count them, once to
// store them) and sets the ad flag when a value equals a text signature. Row
// 12 is blanked at the end.
void scanTextMember();

}  // namespace inspect
