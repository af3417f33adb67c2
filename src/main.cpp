// ZAPSWEEP: reads its command line, then runs the program and returns its
// exit status. Without arguments it sweeps the board.
#include <cstdlib>

#include "run/driver/driver.h"
#include "run/options.h"
#include "run/state.h"

int main(int argc, char** argv) {
  const run::Options options = run::parseOptions(argc, argv);
  if (const std::optional<int> status = run::answerCommandLine(options)) return *status;
  run::state().dryRun = options.dryRun;

  // Without TZ the C library looks at /etc/localtime again at every time
  // conversion, dozens of times an archive; naming it reads the zone once.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  return run::runProgram();
}
