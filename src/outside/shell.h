// The built-in command interpreter: dir, sort, vol, label and copy with the
// redirections ">", ">>", "<" and the device "nul"; pkunzip and pkzip go to the
// built-in archivers. An unknown command prints "Bad command or file name" and
// leaves no output file.
#pragma once

#include <string>

#include "outside/command_line.h"

namespace outside {

// What a command reads and prints.
struct CommandStreams {
  bool hasInput = false;
  std::string input;   // the whole of the "<" file
  std::string output;  // standard output: to the ">" file, or the console
  std::string error;   // messages that always go to the console
};

void runBuiltInCommand(const CommandLine& line);

}  // namespace outside
