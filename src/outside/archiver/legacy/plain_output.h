// The plain side of a legacy decoder: a window over the last bytes made, for
// back references, that is handed to WritePlain whenever it fills and at the
// end. It takes exactly the member's uncompressed size and drops anything the
// data would make beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/archiver/legacy/legacy.h"

namespace legacy {

class PlainOutput {
 public:
  // The longest back reference any method makes (Implode's 8K dictionary).
  static constexpr std::uint32_t kMaxDistance = 8192;

  PlainOutput(std::uint64_t size, const WritePlain& write);
  PlainOutput(const PlainOutput&) = delete;
  PlainOutput& operator=(const PlainOutput&) = delete;

  bool full() const { return remaining_ == 0; }

  void put(std::uint8_t byte) {
    if (remaining_ == 0) return;
    window_[at_++] = byte;
    --remaining_;
    ++made_;
    if (at_ == kWindow) flush();
  }

  void put(const std::uint8_t* data, std::size_t n);

  // Repeats `length` bytes from `distance` (1..kMaxDistance) bytes back.
  // Bytes before the start of the output count as zeros, as the formats
  // that use back references define them.
  void copy(std::uint32_t distance, std::uint32_t length);

  // Hands over what is still held; call once the decoder is done.
  void finish() { flush(); }

 private:
  static constexpr std::size_t kWindow = 4 * kMaxDistance;
  static constexpr std::size_t kMask = kWindow - 1;

  void flush();

  const WritePlain& write_;
  std::vector<std::uint8_t> window_;
  std::size_t at_ = 0;       // where the next byte goes
  std::size_t written_ = 0;  // window bytes before this were handed over
  std::uint64_t remaining_;
  std::uint64_t made_ = 0;
};

}  // namespace legacy
