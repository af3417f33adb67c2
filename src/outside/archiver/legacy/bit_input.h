// The compressed side of a legacy decoder: bits taken least significant
// first from bytes pulled through ReadCompressed a few KB at a time. Asking
// for bits the data do not hold raises CorruptData.
#pragma once

#include <cstddef>
#include <cstdint>

#include "outside/archiver/legacy/legacy.h"

namespace legacy {

// Raised inside the decoders when the data end early or are malformed;
// decode() turns it into DecodeResult::Corrupt.
struct CorruptData {};

[[noreturn]] inline void corrupt() { throw CorruptData{}; }

class BitInput {
 public:
  explicit BitInput(const ReadCompressed& read) : read_(read) {}
  BitInput(const BitInput&) = delete;
  BitInput& operator=(const BitInput&) = delete;

  // The next n bits (n <= 24) as a number, the first bit lowest.
  std::uint32_t take(int n) {
    if (count_ < n) {
      refill();
      if (count_ < n) corrupt();
    }
    const std::uint32_t value = static_cast<std::uint32_t>(bits_) & ((1u << n) - 1u);
    bits_ >>= n;
    count_ -= n;
    return value;
  }

  // The next n bits (n <= 24) without taking them; bits past the end of the
  // data read as zero. Follow with skip() of at most that many.
  std::uint32_t peek(int n) {
    if (count_ < n) refill();
    return static_cast<std::uint32_t>(bits_) & ((1u << n) - 1u);
  }

  // Drops n bits seen through peek(); CorruptData if the data do not hold them.
  void skip(int n) {
    if (count_ < n) corrupt();
    bits_ >>= n;
    count_ -= n;
  }

 private:
  static constexpr std::size_t kChunk = 4096;

  // Tops the bit store up to at least 57 bits, or to all the data left.
  void refill();

  const ReadCompressed& read_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  std::uint8_t chunk_[kChunk];
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace legacy
