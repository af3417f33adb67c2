// Directory locks, so that one run at a time works on a work area and on a
// target directory.
//
// A lock is flock(2), exclusive and without waiting, on a descriptor of the
// directory itself: no lock file is made, and the kernel drops the lock when
// the process ends, however it ends, so a killed run leaves none behind. The
// descriptor is never handed on to an outside command.
#pragma once

#include <string>

namespace dos {

enum class LockOutcome {
  Locked,         // this process holds the directory now
  HeldElsewhere,  // another process holds it; nothing was changed
  NoDirectory,    // the path leads to no directory, so nothing is locked
};

// Locks the directory a DOS path names, until unlockDirectory() or the end of
// the process. A directory this process holds already, under any name, is
// Locked again. A path that leads to no directory (a level missing, or a file
// or a link where a directory should be, a drive that is not there, a name DOS
// cannot hold) is NoDirectory: there is nothing in it to guard. A host failure
// in opening or locking the directory is raised.
LockOutcome lockDirectory(const std::string& dosPath);
// Releases the lock a DOS path's directory holds; nothing when it holds none.
void unlockDirectory(const std::string& dosPath);
// Releases every lock of this process (tests).
void unlockAllDirectories();

}  // namespace dos
