// Arbitrary bytes as the compressed data of every early method (Shrink,
// Reduce with factors 1 to 4, Implode with each dictionary and tree flag),
// asked for up to 1 MB of output. The first byte sets the size of the reads
// and of the output asked for; the rest is the data. Each decode must end,
// read no more than it was given, and when it reports success have made
// exactly the size asked for, never more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "outside/archiver/legacy/legacy.h"

namespace {

constexpr std::uint64_t kMaxPlain = 1 << 20;

struct Run {
  int method;
  std::uint16_t flags;
};

constexpr Run kRuns[] = {
    {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {6, 2}, {6, 4}, {6, 6},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + (data[0] & 0x0f) * 97;
  const std::uint64_t plainSize = (data[0] & 0x80) ? kMaxPlain : 1 + (data[0] & 0x70) * 37;
  const std::uint8_t* compressed = data + 1;
  const std::size_t compressedSize = size - 1;

  for (const Run& run : kRuns) {
    std::size_t next = 0;
    std::uint64_t made = 0;
    const legacy::ReadCompressed read = [&](std::uint8_t* buffer, std::size_t n) {
      const std::size_t step = std::min({n, chunk, compressedSize - next});
      if (step > 0) std::memcpy(buffer, compressed + next, step);
      next += step;
      return step;
    };
    const legacy::WritePlain write = [&](const std::uint8_t* p, std::size_t n) {
      if (n > 0 && p == nullptr) __builtin_trap();
      made += n;
      if (made > plainSize) __builtin_trap();
    };
    const legacy::DecodeResult result =
        legacy::decode(run.method, run.flags, plainSize, read, write);
    if (result == legacy::DecodeResult::Unsupported) __builtin_trap();
    if (result == legacy::DecodeResult::Ok && made != plainSize) __builtin_trap();
  }
  return 0;
}
