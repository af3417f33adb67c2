#include "outside/archiver/legacy/shannon_fano.h"

namespace legacy {

void ShannonFanoCode::read(BitInput& in, int symbols) {
  std::vector<int> lengths;
  lengths.reserve(static_cast<std::size_t>(symbols));
  const std::uint32_t runs = in.take(8) + 1;
  for (std::uint32_t r = 0; r < runs; ++r) {
    const std::uint32_t run = in.take(8);
    const std::uint32_t count = (run >> 4) + 1;
    const int length = static_cast<int>(run & 0x0f) + 1;
    if (lengths.size() + count > static_cast<std::size_t>(symbols)) corrupt();
    lengths.insert(lengths.end(), count, length);
  }
  if (lengths.size() != static_cast<std::size_t>(symbols)) corrupt();
  build(lengths);
}

void ShannonFanoCode::build(const std::vector<int>& lengths) {
  const int n = static_cast<int>(lengths.size());
  // The values ordered by length, shortest first, keeping their order within
  // a length.
  std::vector<int> order;
  order.reserve(lengths.size());
  maxLength_ = 0;
  for (int length = 1; length <= kMaxLength; ++length) {
    for (int i = 0; i < n; ++i) {
      if (lengths[i] == length) order.push_back(i);
    }
    if (order.size() > 0 && lengths[order.back()] == length) maxLength_ = length;
  }
  if (static_cast<int>(order.size()) != n || n == 0) corrupt();

  // Codes are handed out from the longest down, each the previous one plus
  // the previous one's share of the 16-bit code space. Each must start on a
  // boundary of its own share and end inside the space, or the codes would
  // not be prefix-free.
  constexpr std::uint32_t kSpace = 1u << kMaxLength;
  std::vector<std::uint32_t> codes(lengths.size());
  std::uint32_t code = 0;
  std::uint32_t step = 0;
  int lastLength = 0;
  for (int k = n - 1; k >= 0; --k) {
    const int i = order[k];
    code += step;
    if (lengths[i] != lastLength) {
      lastLength = lengths[i];
      step = 1u << (kMaxLength - lastLength);
    }
    if ((code & (step - 1)) != 0 || code + step > kSpace) corrupt();
    codes[i] = code;
  }

  // The stream holds each code first bit first, so the table is indexed by
  // the code's bits reversed; the bits after a shorter code fill the rest.
  table_.assign(std::size_t{1} << maxLength_, 0);
  for (int i = 0; i < n; ++i) {
    const int length = lengths[i];
    const std::uint32_t top = codes[i] >> (kMaxLength - length);
    std::uint32_t reversed = 0;
    for (int b = 0; b < length; ++b) reversed |= ((top >> b) & 1u) << (length - 1 - b);
    const auto entry = static_cast<std::uint16_t>(i << kSymbolShift | length);
    for (std::size_t at = reversed; at < table_.size(); at += std::size_t{1} << length) {
      table_[at] = entry;
    }
  }
}

}  // namespace legacy
