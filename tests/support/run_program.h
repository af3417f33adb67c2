// Runs the built zapsweep program on a host directory as its work drive, the
// way a sysop starts it, and collects what it leaves: exit status, standard
// output, standard error and the screen dump.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
  int exitStatus = -1;
  std::string output;      // standard output
  std::string errorOutput; // standard error
  std::string screen;      // the 25 rows of the screen dump, LF after each
  std::string cursorLine;  // "cursor R C"
  // Row r (1-25) of the dump, 80 bytes.
  std::string row(int r) const;
};

// Runs build/zapsweep with ZAPSWEEP_DRIVE=driveRoot, COMSPEC unset, standard
// input from /dev/null, and `environment` ("NAME=value") added.
ProgramRun runZapsweep(const std::string& driveRoot, const std::vector<std::string>& environment = {},
                       const std::string& startDirectory = "");

}  // namespace testing_support
