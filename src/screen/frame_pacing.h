// The console's hook into the terminal drawing, cheap enough for every screen
// operation: a countdown of calls, and the frame check only when it runs out.
// The terminal sets the countdown: long while nothing is drawn, short while
// the program writes seldom, longer while it writes fast.
#pragma once

namespace screen::detail {

extern int callsUntilFrameCheck;
void checkFrame();

inline void pacedFrame() {
  if (--callsUntilFrameCheck <= 0) checkFrame();
}

}  // namespace screen::detail
