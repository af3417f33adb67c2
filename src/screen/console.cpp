#include "screen/console.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/failure.h"

namespace screen {

namespace {

constexpr unsigned char kBlank = ' ';
// A text of this length or more never starts in the middle of a row.
constexpr std::size_t kLongText = 256;
constexpr int kSignificantDigits = 7;

bool validCell(int row, int column) {
  return row >= 1 && row <= Console::kRows && column >= 1 && column <= Console::kColumns;
}

}  // namespace

Console::Console() {
  for (auto& row : cells_) row.fill(kBlank);
}

void Console::clear() {
  for (int r = 0; r < kWindowRows; ++r) cells_[r].fill(kBlank);
  row_ = 1;
  column_ = 1;
  afterCarriageReturn_ = false;
  ++version_;
}

namespace {

// Kept out of the way of the cursor's moves, which almost never fail.
[[noreturn, gnu::cold, gnu::noinline]] void failCursorMove(int row, int column) {
  dos::fail(dos::FailureKind::IllegalFunctionCall,
            "cursor to row " + std::to_string(row) + ", column " + std::to_string(column));
}

}  // namespace

void Console::moveCursor(int row, int column) {
  if (!validCell(row, column)) failCursorMove(row, column);
  row_ = row;
  column_ = column;
  afterCarriageReturn_ = false;
  ++version_;
}

void Console::writeText(std::string_view text) {
  afterCarriageReturn_ = false;
  const std::size_t room = static_cast<std::size_t>(kColumns + 1 - column_);
  if ((text.size() > room || text.size() >= kLongText) && column_ != 1) lineEnd();
  // As putChar() one at a time would: each piece fills what is left of a row.
  while (!text.empty()) {
    if (column_ > kColumns) lineEnd();
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(kColumns + 1 - column_));
    std::memcpy(cells_[row_ - 1].data() + (column_ - 1), text.data(), n);
    column_ += static_cast<int>(n);
    text.remove_prefix(n);
  }
  ++version_;
}

void Console::lineEnd() {
  afterCarriageReturn_ = false;
  if (row_ >= kWindowRows) {
    scrollWindow();
    row_ = kWindowRows;
  } else {
    ++row_;
  }
  column_ = 1;
  ++version_;
}

void Console::writeCommandOutput(std::string_view bytes) {
  // CR LF is one line end even when the two bytes arrive in separate pieces.
  bool afterCr = afterCarriageReturn_;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n' && afterCr) {
      afterCr = false;
      continue;
    }
    afterCr = false;
    if (c == '\r' || c == '\n') {
      lineEnd();
      afterCr = (c == '\r');
    } else {
      putChar(c);
    }
  }
  afterCarriageReturn_ = afterCr;
  ++version_;
}

void Console::endCommandOutput() {
  afterCarriageReturn_ = false;
  if (row_ > kWindowRows) lineEnd();
}

unsigned char Console::at(int row, int column) const {
  assert(validCell(row, column));
  if (!validCell(row, column)) return kBlank;
  return cells_[row - 1][column - 1];
}

std::string Console::rowText(int row) const {
  assert(row >= 1 && row <= kRows);
  if (row < 1 || row > kRows) return std::string(kColumns, static_cast<char>(kBlank));
  const auto& cells = cells_[row - 1];
  return std::string(reinterpret_cast<const char*>(cells.data()), cells.size());
}

void Console::putChar(unsigned char c) {
  if (column_ > kColumns) lineEnd();
  cells_[row_ - 1][column_ - 1] = c;
  ++column_;
}

void Console::scrollWindow() {
  for (int r = 0; r + 1 < kWindowRows; ++r) cells_[r] = cells_[r + 1];
  cells_[kWindowRows - 1].fill(kBlank);
}

namespace {

void appendWhole(std::string& out, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

}  // namespace

std::string countText(float value) {
  std::string out;
  out.reserve(16);
  out += std::signbit(value) && value != 0.0f ? '-' : ' ';
  const double magnitude = std::fabs(static_cast<double>(value));

  // The common case, a count below ten million: its digits in full.
  if (magnitude < 1e7 && magnitude == std::floor(magnitude)) {
    appendWhole(out, static_cast<unsigned long>(magnitude));
    out += ' ';
    return out;
  }
  if (!std::isfinite(magnitude)) {
    out += std::isnan(magnitude) ? "NaN" : "Inf";
    out += ' ';
    return out;
  }

  // Every float has an exact decimal expansion of at most 112 significant
  // digits, so this gives its exact digits and the seven kept are rounded
  // half up from them.
  char exact[160];
  std::snprintf(exact, sizeof exact, "%.120e", magnitude);
  std::string digits;
  const char* p = exact;
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  int exponent = std::atoi(p + 1);

  std::string kept = digits.substr(0, kSignificantDigits);
  if (digits[kSignificantDigits] >= '5') {
    int i = kSignificantDigits - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept.insert(kept.begin(), '1');
      kept.pop_back();
      ++exponent;
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  const int keptDigits = static_cast<int>(kept.size());

  if (exponent >= 0 && exponent < kSignificantDigits) {
    // Up to seven digits before the point; the point only for a fraction.
    if (keptDigits <= exponent + 1) {
      out += kept;
      out.append(static_cast<std::size_t>(exponent + 1 - keptDigits), '0');
    } else {
      out += kept.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += kept.substr(static_cast<std::size_t>(exponent + 1));
    }
  } else if (exponent < 0 && keptDigits - exponent - 1 <= kSignificantDigits) {
    // A fraction whose digits fit in seven places after the point.
    out += '.';
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += kept;
  } else {
    out += kept[0];
    if (keptDigits > 1) {
      out += '.';
      out += kept.substr(1);
    }
    out += 'E';
    out += exponent < 0 ? '-' : '+';
    const int e = std::abs(exponent);
    out += static_cast<char>('0' + e / 10);
    out += static_cast<char>('0' + e % 10);
  }
  out += ' ';
  return out;
}

}  // namespace screen
