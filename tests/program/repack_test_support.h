// A work drive set up as the repacking steps find it: the run log open, the
// error trap armed (a fatal end throws), the work area current, the target
// directory FILES. An optional scripted command interpreter (COMSPEC naming a
// shell script) stands in for the outside commands, so that a test decides
// what a command leaves and sees the files handed to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "dos/drive.h"
#include "dos/files.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "support/temp_drive.h"

namespace repack_test {

inline const std::string kTrapLines =
    "**** An error occured with the above file\r\n"
    " Please investigate and remove file from testing, and re-start\r\n";

inline int trapCount(const std::string& log) {
  int count = 0;
  for (std::size_t at = log.find(kTrapLines); at != std::string::npos; at = log.find(kTrapLines, at + 1)) {
    ++count;
  }
  return count;
}

class RepackDrive : public TempDrive {
 protected:
  RepackDrive() {
    ::unsetenv("COMSPEC");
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
  ~RepackDrive() override {
    ::unsetenv("COMSPEC");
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

  // Makes COMSPEC a shell script in the drive's root, outside every directory
  // the program lists. $line is the command line; the script runs in the host
  // directory of the current directory and appends every line to the drive's
  // commands.txt. `cases` are shell case branches on $line.
  void scriptInterpreter(const std::string& cases) {
    writeFile("interpreter.sh", "#!/bin/sh\nline=\"$2\"\nprintf '%s\\n' \"$line\" >> '" +
                                    hostPath("commands.txt") + "'\ncase \"$line\" in\n" + cases +
                                    "\n*) ;;\nesac\n");
    ::chmod(hostPath("interpreter.sh").c_str(), 0700);
    ::setenv("COMSPEC", hostPath("interpreter.sh").c_str(), 1);
  }
  // The command lines the scripted interpreter was given.
  std::string commands() const { return exists("commands.txt") ? readFile("commands.txt") : ""; }
};

}  // namespace repack_test
