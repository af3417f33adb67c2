// Runs the built zapsweep program on a host directory as its work drive, the
// way a sysop starts it, and collects what it leaves: exit status, standard
// output, standard error and the screen dump.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
  int exitStatus = -1;     // 128 + N when signal N ended the process
  bool signalled = false;  // the process was ended by a signal it did not catch
  bool ended = false;      // by itself, within the time allowed
  std::string output;      // standard output
  std::string errors;      // standard error
  std::string screen;      // the 25 rows of the screen dump, LF after each
  std::string cursorLine;  // "cursor R C"
  // Row r (1-25) of the dump, 80 bytes.
  std::string row(int r) const;
};

// A program started and not yet waited for.
struct StartedProgram {
  pid_t pid = -1;
  std::string outputPath, errorsPath, dumpPath;
};

// Starts build/zapsweep with ZAPSWEEP_DRIVE=driveRoot, COMSPEC unset, standard
// input from /dev/null, the stop signals at their default actions and
// unblocked, and `environment` ("NAME=value") added. Standard output and
// standard error go to files beside the drive. `arguments` go on its command
// line.
StartedProgram startZapsweep(const std::string& driveRoot, const std::vector<std::string>& environment = {},
                             const std::string& startDirectory = "", const std::vector<std::string>& arguments = {});
// Waits for a started program to end; after `allowed` it is killed (SIGKILL)
// and reported as not ended.
ProgramRun waitForZapsweep(const StartedProgram& started,
                           std::chrono::milliseconds allowed = std::chrono::minutes(2));

// Starts the program and waits for it.
ProgramRun runZapsweep(const std::string& driveRoot, const std::vector<std::string>& environment = {},
                       const std::string& startDirectory = "", const std::vector<std::string>& arguments = {});

}  // namespace testing_support
