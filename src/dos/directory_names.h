// The names of host directories that the layer has read to find a name
// without regard to case, kept so that the next such search in the same
// directory reads nothing but the host's change notices.
//
// A directory is kept once it is watched (Host::watchDirectory; the watch goes
// on before the directory is read, so that no change after the reading is
// missed) and is brought up to date from the changes the host reports, made by
// whoever made them. When the host cannot say what changed, or says that
// changes were lost (a queue overflow), everything kept is dropped and the
// directories are read again. At most a few dozen directories are kept; the
// others are read each time.
#pragma once

#include <string>
#include <vector>

namespace dos {

// The names of a host directory that equal `name` without regard to ASCII
// case, in byte order; none when the directory is missing or not a directory.
// Raises the host's failure for any other error reading it.
std::vector<std::string> caseVariants(const std::string& hostDir, const std::string& name);

// Forgets every kept directory (a drive mounted, another host installed).
void forgetDirectoryNames();

// A name with its ASCII letters in upper case.
std::string foldedName(const std::string& name);

}  // namespace dos
