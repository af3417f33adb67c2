// Running one command line through the command interpreter.
//
// A line of more than 124 characters is not started ("Illegal function call").
// When COMSPEC is unset or names a file called COMMAND.COM, the built-in
// interpreter carries the line out in-process; otherwise the host program it
// names is started with "/C" and the line, in the host directory of the current
// directory, and what it prints goes to the console.
#pragma once

#include "outside/command_line.h"

namespace outside {

inline constexpr std::size_t kMaxCommandLine = 124;

void runCommand(const CommandLine& line);

// Whether command lines are carried out by the built-in interpreter and
// archivers (COMSPEC unset or naming COMMAND.COM).
bool builtInInterpreterInUse();

}  // namespace outside
