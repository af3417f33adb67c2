// A work drive as the program's own steps find it in the middle of a run: the
// run log open, the error trap armed (a fatal end throws), the work area
// current, the target directory FILES. The inspection and repacking fixtures
// build on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dos/drive.h"
#include "dos/files.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "support/temp_drive.h"

namespace program_test {

// The error trap's two log lines.
inline const std::string kTrapLines =
    "**** An error occured with the above file\r\n"
    " Please investigate and remove file from testing, and re-start\r\n";

// How many times the trap wrote its lines into `log`.
inline int trapCount(const std::string& log) {
  int count = 0;
  for (std::size_t at = log.find(kTrapLines); at != std::string::npos; at = log.find(kTrapLines, at + 1)) ++count;
  return count;
}

class ProgramDrive : public TempDrive {
 protected:
  ProgramDrive() {
    run::state() = run::RunState{};
    run::state().runLogPath = "\\ZAPSWEEP\\RUN.LOG";
    run::state().targetDirectory = "C:\\FILES";
    makeDirectory("FILES");
    run::openRunLog();
    run::armErrorTrap();
    run::throwOnFatal(true);
    screen::clearScreen();
    dos::changeDirectory("\\ZAPSWEEP");
  }
  ~ProgramDrive() override {
    run::disarmErrorTrap();
    run::throwOnFatal(false);
  }

  // The run log as written so far.
  std::string log() {
    dos::closeFile(run::kRunLogFile);
    std::string text = exists("ZAPSWEEP/RUN.LOG") ? readFile("ZAPSWEEP/RUN.LOG") : "";
    run::openRunLog();
    return text;
  }
};

}  // namespace program_test
