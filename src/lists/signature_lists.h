// The four signature lists of the work area, loaded once at start-up.
#pragma once

#include <cstddef>

#include <string_view>

namespace lists {

// The text an entry of fewer than two characters is replaced with: a text no
// member, name or label of interest holds.
inline constexpr std::string_view kNeverMatch = "fuckyouthisadschemeshit";
// Text signatures are kept to their first kTextSignatureLength characters.
inline constexpr std::size_t kTextSignatureLength = 80;

// Loads zapsweep.bad, zapswexe.bad, zapswfn.bad and zapswvol.bad, in that
// order, into the run state's four lists, each read twice as file 1 (once to
// count its values, once to fill a list of that many entries), and shows each
// count on the counter panel (rows 3 to 6, column 73). A list whose file
// cannot be opened or read is reported through the error trap and keeps the
// entries read until then (none when the file did not open).
void loadSignatureLists();

}  // namespace lists
