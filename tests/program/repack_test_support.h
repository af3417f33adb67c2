// A work drive set up as the repacking steps find it: the program's drive in
// the middle of a run (program_drive.h). An optional scripted command
// interpreter (COMSPEC naming a shell script) stands in for the outside
// commands, so that a test decides what a command leaves and sees the files
// handed to it.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "program/program_drive.h"

namespace repack_test {

using program_test::kTrapLines;
using program_test::trapCount;

class RepackDrive : public program_test::ProgramDrive {
 protected:
  RepackDrive() { ::unsetenv("COMSPEC"); }
  ~RepackDrive() override { ::unsetenv("COMSPEC"); }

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
