// Draws the demo console on standard output (when that is a terminal) and
// leaves it there. With an argument, creates that file once the console is
// final and then waits up to a minute, so that a test can look at the
// terminal before the program ends.
#include <unistd.h>

#include <cstdio>

#include "screen/status_screen.h"
#include "screen/terminal.h"
#include "screen/tty_demo/demo_console.h"

int main(int argc, char** argv) {
  tty_demo::drawDemoConsole([] { usleep(80'000); });
  screen::finishTerminal();
  // Neither drawn nor dumped: the first finishTerminal() was the last word.
  screen::moveCursor(1, 1);
  screen::writeLine("AFTER THE END");
  screen::finishTerminal();
  if (argc > 1) {
    if (std::FILE* f = std::fopen(argv[1], "w")) std::fclose(f);
    sleep(60);
  }
  return 0;
}
