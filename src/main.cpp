// ZAPSWEEP: reads its command line, then runs the program and returns its
// exit status. Without arguments it sweeps the board.
#include <malloc.h>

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
  // The buffers of one archive (its bytes, its members, the draft of its
  // rebuild) are of much the same sizes from one archive to the next: the
  // allocator keeps them for the next one rather than handing them back to the
  // system and faulting them in again. What it keeps stays within the run's own
  // bounds of memory.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return run::runProgram();
}
