// ZAPSWEEP: takes no arguments; runs the program and returns its exit status.
#include <cstdlib>

#include "run/driver.h"

int main() {
  // Without TZ the C library looks at /etc/localtime again at every time
  // conversion, dozens of times an archive; naming it reads the zone once.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  return run::runProgram();
}
