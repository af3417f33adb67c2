// The Shannon-Fano codes of Implode. A code is stored as runs of bit lengths
// (a count byte, then per byte: values at this length - 1 in the high
// nibble, the length - 1 in the low one); the codes follow from the lengths
// alone. Decoding goes through one table indexed by the next bits.
#pragma once

#include <cstdint>
#include <vector>

#include "outside/archiver/legacy/bit_input.h"

namespace legacy {

class ShannonFanoCode {
 public:
  static constexpr int kMaxLength = 16;

  // Reads the stored code of `symbols` values (64 or 256). Corrupt when the
  // runs do not add up to exactly that many values or the lengths do not
  // form a prefix code.
  void read(BitInput& in, int symbols);

  // Builds the code from one bit length (1..16) per value.
  void build(const std::vector<int>& lengths);

  // The next value in the stream; corrupt for a bit pattern that is no code.
  std::uint32_t decode(BitInput& in) const {
    const std::uint16_t entry = table_[in.peek(maxLength_)];
    if (entry == 0) corrupt();
    in.skip(entry & kLengthMask);
    return entry >> kSymbolShift;
  }

 private:
  // A table entry: the value above the low five bits, the code's length in
  // them; 0 for bits that start no code.
  static constexpr int kSymbolShift = 5;
  static constexpr std::uint16_t kLengthMask = (1u << kSymbolShift) - 1u;

  int maxLength_ = 0;
  std::vector<std::uint16_t> table_;
};

}  // namespace legacy
