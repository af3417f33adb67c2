#include "outside/archiver/legacy/bit_input.h"

namespace legacy {

void BitInput::refill() {
  while (count_ <= 56) {
    if (next_ == end_) {
      if (ended_) return;
      const std::size_t got = read_(chunk_, kChunk);
      if (got == 0) {
        ended_ = true;
        return;
      }
      next_ = 0;
      end_ = got < kChunk ? got : kChunk;
    }
    bits_ |= static_cast<std::uint64_t>(chunk_[next_++]) << count_;
    count_ += 8;
  }
}

}  // namespace legacy
