// Implode (method 6): a sliding dictionary of 4K or 8K whose references and
// (with three trees) literals are written in Shannon-Fano codes stored ahead
// of the data. Each item starts with a bit: 1 a literal (a literal-tree code,
// or 8 plain bits without that tree), 0 a reference: the distance's low 6
// bits (7 with 8K) plainly, its upper 6 bits and then the length in codes;
// the length's top value takes a further byte. Lengths start at 3 with the
// literal tree and at 2 without it.
#include <cstdint>

#include "outside/archiver/legacy/decoders.h"
#include "outside/archiver/legacy/shannon_fano.h"

namespace legacy {

namespace {

constexpr int kLiteralValues = 256;
constexpr int kLengthValues = 64;
constexpr int kDistanceValues = 64;
constexpr std::uint32_t kLongLength = kLengthValues - 1;

}  // namespace

void explode(bool bigWindow, bool literalTree, BitInput& in, PlainOutput& out) {
  ShannonFanoCode literals;
  ShannonFanoCode lengths;
  ShannonFanoCode distances;
  if (literalTree) literals.read(in, kLiteralValues);
  lengths.read(in, kLengthValues);
  distances.read(in, kDistanceValues);
  const int lowDistanceBits = bigWindow ? 7 : 6;
  const std::uint32_t minMatch = literalTree ? 3 : 2;

  while (!out.full()) {
    if (in.take(1) != 0) {
      const std::uint32_t byte = literalTree ? literals.decode(in) : in.take(8);
      out.put(static_cast<std::uint8_t>(byte));
      continue;
    }
    const std::uint32_t low = in.take(lowDistanceBits);
    const std::uint32_t distance = (distances.decode(in) << lowDistanceBits | low) + 1;
    const std::uint32_t lengthCode = lengths.decode(in);
    std::uint32_t length = lengthCode + minMatch;
    if (lengthCode == kLongLength) length += in.take(8);
    out.copy(distance, length);
  }
}

}  // namespace legacy
