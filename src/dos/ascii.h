// Case as DOS folds it: the ASCII letters a-z are A-Z; every other byte,
// code page 437 letters included, is itself.
#pragma once

#include <string>
#include <string_view>

namespace dos {

constexpr char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string upperAscii(std::string text) {
  for (char& c : text) c = upperAscii(c);
  return text;
}

constexpr bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

}  // namespace dos
