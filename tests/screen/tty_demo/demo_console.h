// The console that the terminal demo draws: the title banner, the counter
// panel, a byte counter run, progress marks, rows of code page 437 glyphs,
// command output reaching row 25, and a window scrolled by three rows. The
// demo pauses between stages so that the terminal gets several frames, each
// drawn as the difference from the one before; the screen tests build the
// same console without pauses to know what the terminal must show.
#pragma once

#include <string>

#include "screen/status_screen.h"

namespace tty_demo {

template <typename Pause>
void drawDemoConsole(Pause pause) {
  using namespace screen;
  console() = Console();
  clearScreen();
  showTitleBanner();
  writeLine("Reading ZAPSWEEP.CFG file........");
  writeText("Reading Directory of ");
  writeText("C:\\BBS\\FILES\\UPLOADS");
  writeLine("");
  writeLine("Done !......");
  showPanelLabels();
  moveCursor(1, 73);
  writeCountLine(42);
  pause();

  for (int k = 1; k <= 20000; ++k) {
    moveCursor(12, 1);
    writeCountLine(static_cast<float>(k));
    if (k % 5000 == 0) pause();
  }
  moveCursor(2, 73);
  writeCount(7);
  writeText(" ");
  moveCursor(3, 73);
  writeCountLine(1234567);  // does not fit: moves to row 4, column 1
  blankRows(11, 2);
  moveCursor(11, 1);
  writeLine("->GAME/BBSAD.COM");
  showProgressMark(kMarkBefore);
  showProgressMark(kMarkAfter);
  showProgressMark(kMarkBefore);
  pause();

  std::string glyphs;
  for (int c = 1; c < 32; ++c) glyphs += static_cast<char>(c);
  for (int c = 127; c < 256; ++c) glyphs += static_cast<char>(c);
  moveCursor(14, 1);
  writeLine(glyphs);  // 160 glyphs: rows 14 and 15
  moveCursor(16, 5);
  writeLine("  Testing BBSAD.COM found in GAME.ZIP");
  pause();

  moveCursor(17, 1);
  showCommandOutput("Volume in drive C is ZAPSWEEP\r\n\r\n");
  showCommandOutput("lone CR\rlone LF\nsplit CR LF\r");
  showCommandOutput("\nend");
  endCommandOutput();
  moveCursor(25, 1);
  showCommandOutput("row 25 output");
  endCommandOutput();  // below row 24: the window scrolls by one
  pause();

  moveCursor(24, 1);
  writeLine("first scrolled line");
  writeLine("second scrolled line");
  writeText(std::string(79, '.') + static_cast<char>(219));  // ends at the pending column 81
}

}  // namespace tty_demo
