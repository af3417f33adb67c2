#include "screen/status_screen.h"

#include <array>
#include <cmath>
#include <string>

#include "dos/failure.h"
#include "screen/frame_pacing.h"

namespace screen {

namespace {

constexpr int kBannerWidth = 58;
constexpr unsigned char kFullBlock = 219;
constexpr int kPanelColumn = 61;
constexpr int kProgressRow = 12;
constexpr std::size_t kBlankedColumns = 79;

constexpr std::array<std::string_view, 4> kBannerTexts = {
    " The Zapsweep Archive Cleaner",
    " Version 4.00",
    " Copyright (C) The ZAPSWEEP Authors",
    " Free for use on any bulletin board system",
};

constexpr std::array<std::string_view, 6> kPanelLabels = {
    " Total ZIPs:", "Doing File#:", "  Text Sigs:",
    "Execom Sigs:", "  Filenames:", "Bad Volumes:",
};

// A row or column number, rounded to the nearest whole number (halves to
// even), or 0 when it is no number in range at all.
int screenPosition(double value, int last) {
  // A whole number in range, as the steps give, is its own rounding.
  if (value >= 1 && value <= last) {
    const int whole = static_cast<int>(value);
    if (whole == value) return whole;
  }
  const double rounded = std::nearbyint(value);
  if (!(rounded >= 1 && rounded <= last)) return 0;
  return static_cast<int>(rounded);
}

// Kept out of the way of the cursor's moves, which almost never fail.
[[noreturn, gnu::cold, gnu::noinline]] void failCursorMove(double row, double column) {
  dos::fail(dos::FailureKind::IllegalFunctionCall,
            "cursor to row " + std::to_string(row) + ", column " + std::to_string(column));
}

}  // namespace

void clearScreen() {
  console().clear();
  detail::pacedFrame();
}

void moveCursor(double row, double column) {
  const int r = screenPosition(row, Console::kRows);
  const int c = screenPosition(column, Console::kColumns);
  if (r == 0 || c == 0) failCursorMove(row, column);
  console().moveCursor(r, c);
  detail::pacedFrame();
}

void writeText(std::string_view text) {
  console().writeText(text);
  detail::pacedFrame();
}

void writeLine(std::string_view text) {
  Console& shown = console();
  shown.writeText(text);
  shown.lineEnd();
  detail::pacedFrame();
}

void writeCount(float value) { writeText(countText(value)); }

void writeCountLine(float value) { writeLine(countText(value)); }

void blankRows(int first, int count) {
  moveCursor(first, 1);
  static const std::string blanks(kBlankedColumns, ' ');
  for (int i = 0; i < count; ++i) writeLine(blanks);
}

void showProgressMark(unsigned char mark) {
  moveCursor(kProgressRow, 1);
  const char text[1] = {static_cast<char>(mark)};
  writeLine(std::string_view(text, 1));
}

void showTitleBanner() {
  for (std::string_view text : kBannerTexts) {
    std::string line(text);
    line.resize(kBannerWidth - 1, ' ');
    line += static_cast<char>(kFullBlock);
    writeLine(line);
  }
  writeLine(std::string(kBannerWidth, static_cast<char>(kFullBlock)));
}

void showPanelLabels() {
  int row = 1;
  for (std::string_view label : kPanelLabels) {
    moveCursor(row++, kPanelColumn);
    writeLine(label);
  }
}

void showCommandOutput(std::string_view bytes) {
  console().writeCommandOutput(bytes);
  detail::pacedFrame();
}

void endCommandOutput() {
  console().endCommandOutput();
  detail::pacedFrame();
}

}  // namespace screen
