// DOS paths named on an archiver's command line, resolved through the DOS
// layer. A path the layer refuses becomes a message, as an outside program's
// refusal would.
#pragma once

#include <string>

#include "dos/host.h"

namespace archiver {

struct NamedPath {
  std::string dosPath;   // the full DOS path ("C:\ARC\X.ZIP"); the text as given if unresolved
  std::string hostPath;  // empty when unresolved
  bool exists = false;
  bool isDirectory = false;
  dos::HostStat stat;  // the host's look at the file, a link not followed, when it exists
};

// Resolves a path; false with `error` set when the DOS layer refuses it.
bool resolveNamedPath(const std::string& dosPath, NamedPath& out, std::string& error);

// The current directory, resolved.
bool resolveCurrentDirectory(NamedPath& out, std::string& error);

}  // namespace archiver
