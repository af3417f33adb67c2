// The 80x25 text console: code page 437 bytes, rows 1-24 the text window that
// line ends scroll, row 25 outside it. The cursor's column 81 is the pending
// state after a character went into column 80.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace screen {

class Console {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kWindowRows = 24;

  Console();

  // Rows 1 to 24 blank, cursor at row 1, column 1.
  void clear();
  // Row 1-25, column 1-80; outside that "Illegal function call".
  void moveCursor(int row, int column);
  // Writes a text by the fit rule: a text longer than the room left on the
  // row, or of 256 characters or more, starts on the next row unless the
  // cursor is in column 1; then characters wrap at column 80.
  void writeText(std::string_view text);
  // Column 1 of the next row; on row 24 or 25 the window scrolls instead.
  void lineEnd();
  // What an outside command prints: bytes at the cursor, CR LF, a lone CR and
  // a lone LF each being one line end; other bytes written as characters.
  void writeCommandOutput(std::string_view bytes);
  // After an outside command: a cursor left below row 24 gets a line end.
  void endCommandOutput();

  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  unsigned char at(int row, int column) const;
  // One row's 80 bytes.
  std::string rowText(int row) const;

  // A counter raised by every change of a cell or of the cursor; the
  // terminal's frame drawing compares it with the one it last drew.
  std::uint64_t version() const { return version_; }

 private:
  void putChar(unsigned char c);
  void scrollWindow();
  std::array<std::array<unsigned char, kColumns>, kRows> cells_;
  int row_ = 1;
  int column_ = 1;
  std::uint64_t version_ = 0;
  // The last command output byte was a CR, so an LF right after it is part
  // of the same line end.
  bool afterCarriageReturn_ = false;
};

// The count format: a blank (a minus sign for a negative value), the value in
// at most seven significant digits, a blank; exponent form from eight digits.
std::string countText(float value);

}  // namespace screen
