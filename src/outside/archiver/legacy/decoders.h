// The decoders behind decode(): each runs until the output is full, and
// raises CorruptData when the data end early or break the method's rules.
#pragma once

#include <cstdint>

#include "outside/archiver/legacy/bit_input.h"
#include "outside/archiver/legacy/plain_output.h"

namespace legacy {

void unshrink(BitInput& in, PlainOutput& out);

// factor: the compression factor, 1 to 4 (methods 2 to 5).
void unreduce(int factor, BitInput& in, PlainOutput& out);

// bigWindow: the 8K dictionary (else 4K); literalTree: three trees (else two).
void explode(bool bigWindow, bool literalTree, BitInput& in, PlainOutput& out);

}  // namespace legacy
