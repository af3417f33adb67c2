// Drawing the console on a real terminal, and the screen dump.
//
// When standard output is a terminal that can show the console (see
// canDrawOn) the console is drawn there as frames of what changed (CP437
// shown as UTF-8), at most a few dozen a second, with a last frame at the
// exit; elsewhere nothing at all is written to standard output. When
// ZAPSWEEP_SCREEN names a file, the console's 25 rows are written to it at the
// exit as 25 lines of 80 bytes and a line "cursor R C".
#pragma once

#include <string>
#include <string_view>

namespace screen {

// Whether the console can be drawn on an output: a terminal of at least 80
// columns and 25 rows (0 for a size it does not tell) whose TERM is set, not
// empty and not "dumb". Anything smaller would wrap and scroll the 80x25
// picture, and a dumb terminal shows cursor moves as text.
bool canDrawOn(bool isTerminal, const char* term, int columns, int rows);

// Starts drawing when standard output can show the console (or `force` is
// set). The first screen operation does this by itself when nothing else did.
// A terminal made smaller than 80x25 during the run gets no frames until it
// is large enough again, and then the whole screen anew.
void startTerminal(bool force = false);
// Draws a frame when the console changed and enough time has passed since the
// last one; cheap to call after every write.
void maybeDrawFrame();
// Draws what changed now, whatever the pacing says: before the program waits
// for an outside command, so that the screen shows what it is waiting for.
void drawFrameNow();
// The last frame, and the screen dump when ZAPSWEEP_SCREEN is set. Safe to
// call more than once.
void finishTerminal();
// Whether the console is being drawn on a terminal.
bool terminalActive();
// A line for standard error (with its line end). While the console is drawn
// on the terminal that standard error also writes to, the line would land
// inside the picture: it is held, and written below the picture after the
// last frame (finishTerminal or stopTerminal); returns true. Otherwise
// returns false and the caller writes it.
bool holdErrorLine(std::string_view line);
// Stops drawing, with no last frame, until the next startTerminal(); for a
// process whose standard output is a terminal but must not be drawn on (a
// test run by hand, a benchmark's peer run).
void stopTerminal();

// The dump's text: 25 lines of 80 bytes, each with LF, then "cursor R C\n".
std::string screenDump();
// The UTF-8 form of a code page 437 byte.
std::string cp437ToUtf8(unsigned char c);

}  // namespace screen
