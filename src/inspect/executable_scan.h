// The executable signature scan: every run of 14 consecutive bytes of a small
// .EXE or .COM member is compared with the executable signatures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/state.h"

namespace inspect {

// Scans the current member when its name ends in "EXE" or "COM", listing
// field 0 is below the executable size limit and the ad flag is 0: logs
// "-> member was found in archive", shows the "Testing" line on row 12, reads
// "\zapsweep\tempdir\" + member as file 4 and sets the ad flag when a window
// equals a signature. The byte counter on row 12 ends at the step that found
// the match, or at the member's size + 1. Row 12 is blanked at the end.
void scanExecutableMember();

// Members are read in chunks of this many bytes.
inline constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// The read steps over the member open as file 4, one per byte and one more
// for the step that finds the member exhausted, until a window of 14 bytes
// equals one of the signatures: how many steps were made (the byte counter,
// before it is shown) and whether a window matched. The member is read in
// large chunks; the counter is shown after each. A read that fails ends the
// steps after the trap.
struct ReadSteps {
  std::uint64_t steps = 0;
  bool matched = false;
};
ReadSteps readExecutableMember(const run::SignatureList& signatures);

// The byte counter's value after this many read steps: the counter is a
// single-precision number raised by 1 each step, so it stops rising at 2^24.
float byteCounterValue(std::uint64_t steps);

// Shows on row 12 what the byte counter's writes for steps shownSteps + 1 to
// steps leave there, by a few of those writes in their order.
void showByteCounter(std::uint64_t shownSteps, std::uint64_t steps);

}  // namespace inspect
