// Reduce (methods 2 to 5, compression factors 1 to 4). Two layers: bytes
// come out of a probabilistic code in which each byte's "follower set" (up
// to 32 bytes that often follow it) gives short codes; those bytes then form
// a stream in which DLE (144) introduces a back reference of 3 or more bytes
// up to 4K back, the split of its bits between length and distance set by
// the compression factor, or DLE 0 stands for DLE itself.
#include <cstdint>

#include "outside/archiver/legacy/decoders.h"

namespace legacy {

namespace {

constexpr std::uint8_t kDle = 144;
constexpr std::uint32_t kMaxFollowers = 32;
constexpr std::uint32_t kMinMatch = 3;

struct FollowerSet {
  std::uint8_t size = 0;
  int indexBits = 0;
  std::uint8_t bytes[kMaxFollowers] = {};
};

// The bits of an index into a set of n: those needed to write n - 1, at
// least one.
int indexBitsFor(std::uint32_t n) {
  int bits = 1;
  while ((1u << bits) < n) ++bits;
  return bits;
}

class FollowerDecoder {
 public:
  explicit FollowerDecoder(BitInput& in) : in_(in) {
    // The sets are stored from byte 255 down to byte 0.
    for (int j = 255; j >= 0; --j) {
      FollowerSet& set = sets_[j];
      const std::uint32_t n = in.take(6);
      if (n > kMaxFollowers) corrupt();
      set.size = static_cast<std::uint8_t>(n);
      set.indexBits = indexBitsFor(n);
      for (std::uint32_t k = 0; k < n; ++k) set.bytes[k] = static_cast<std::uint8_t>(in.take(8));
    }
  }

  std::uint8_t next() {
    const FollowerSet& set = sets_[last_];
    if (set.size == 0 || in_.take(1) != 0) {
      last_ = static_cast<std::uint8_t>(in_.take(8));
    } else {
      const std::uint32_t index = in_.take(set.indexBits);
      if (index >= set.size) corrupt();
      last_ = set.bytes[index];
    }
    return last_;
  }

 private:
  BitInput& in_;
  FollowerSet sets_[256];
  std::uint8_t last_ = 0;
};

}  // namespace

void unreduce(int factor, BitInput& in, PlainOutput& out) {
  FollowerDecoder bytes(in);
  const int lengthBits = 8 - factor;
  const std::uint32_t lengthMask = (1u << lengthBits) - 1u;
  while (!out.full()) {
    const std::uint8_t c = bytes.next();
    if (c != kDle) {
      out.put(c);
      continue;
    }
    const std::uint8_t v = bytes.next();
    if (v == 0) {
      out.put(kDle);
      continue;
    }
    std::uint32_t length = v & lengthMask;
    if (length == lengthMask) length += bytes.next();
    const std::uint32_t distance = (static_cast<std::uint32_t>(v >> lengthBits) << 8) + bytes.next() + 1;
    out.copy(distance, length + kMinMatch);
  }
}

}  // namespace legacy
