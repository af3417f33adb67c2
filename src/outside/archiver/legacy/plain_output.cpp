#include "outside/archiver/legacy/plain_output.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace legacy {

PlainOutput::PlainOutput(std::uint64_t size, const WritePlain& write)
    : write_(write), window_(kWindow, 0), remaining_(size) {}

void PlainOutput::put(const std::uint8_t* data, std::size_t n) {
  while (n > 0 && remaining_ > 0) {
    std::size_t step = std::min<std::size_t>(n, kWindow - at_);
    if (step > remaining_) step = static_cast<std::size_t>(remaining_);
    std::memcpy(window_.data() + at_, data, step);
    at_ += step;
    data += step;
    n -= step;
    remaining_ -= step;
    made_ += step;
    if (at_ == kWindow) flush();
  }
}

void PlainOutput::copy(std::uint32_t distance, std::uint32_t length) {
  assert(distance >= 1 && distance <= kMaxDistance);
  if (length > remaining_) length = static_cast<std::uint32_t>(remaining_);
  // Before the start: zeros, one for each byte the reference reaches back
  // past the first byte made.
  while (length > 0 && made_ < distance) {
    put(0);
    --length;
  }
  std::size_t from = (at_ - distance) & kMask;
  while (length > 0) {
    window_[at_++] = window_[from];
    from = (from + 1) & kMask;
    --remaining_;
    ++made_;
    --length;
    if (at_ == kWindow) flush();
  }
}

void PlainOutput::flush() {
  if (at_ > written_) write_(window_.data() + written_, at_ - written_);
  if (at_ == kWindow) at_ = 0;
  written_ = at_;
}

}  // namespace legacy
