// The status screen operations over the program's one console.
#pragma once

#include <string_view>

#include "screen/console.h"

namespace screen {

// The program's console.
inline Console& console() {
  static Console theConsole;
  return theConsole;
}

void clearScreen();
// "Illegal function call" outside row 1-25, column 1-80.
void moveCursor(double row, double column);
void writeText(std::string_view text);
void writeLine(std::string_view text);
void writeCount(float value);
void writeCountLine(float value);
// moveCursor(first, 1); then per row writeLine of 79 blanks.
void blankRows(int first, int count);
// moveCursor(12, 1); writeLine of the one character.
void showProgressMark(unsigned char mark);
void showTitleBanner();
void showPanelLabels();

// Output of an outside command lands at the cursor; afterwards, when the
// command left the cursor below row 24, a line end is made.
void showCommandOutput(std::string_view bytes);
void endCommandOutput();

inline constexpr unsigned char kMarkBefore = 254;
inline constexpr unsigned char kMarkAfter = 176;

}  // namespace screen
