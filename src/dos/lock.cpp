#include "dos/lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <vector>

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/host.h"
#include "dos/host_error.h"

namespace dos {
namespace {

struct HeldLock {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  int fd = -1;
};

// flock(2) sets two descriptors of one directory against each other even in
// one process, so a directory is locked once, whatever name reaches it.
std::vector<HeldLock> held;

// The host path of the directory a DOS path leads to, if it leads to one. The
// refusals of resolving a path that cannot lead anywhere only answer that
// there is no directory; every other failure (the host's) goes on.
std::optional<std::string> directoryAt(const std::string& dosPath) {
  try {
    const ResolvedPath path = resolvePath(dosPath);
    if (!path.exists || !path.isDirectory || path.isSymlink) return std::nullopt;
    return path.hostPath;
  } catch (const Failure& failure) {
    switch (failure.kind()) {
      case FailureKind::PathNotFound:
      case FailureKind::PathFileAccessError:
      case FailureKind::DeviceUnavailable:
      case FailureKind::BadFileName:
        return std::nullopt;
      default:
        throw;
    }
  }
}

HostStat identity(const std::string& hostPath) {
  HostStat st;
  long r = host().statPath(hostPath, st);
  if (r < 0) failFromHost(r, HostTarget::Directory, hostPath);
  return st;
}

std::vector<HeldLock>::iterator heldFor(const HostStat& st) {
  return std::find_if(held.begin(), held.end(),
                      [&st](const HeldLock& h) { return h.device == st.device && h.inode == st.inode; });
}

}  // namespace

LockOutcome lockDirectory(const std::string& dosPath) {
  const std::optional<std::string> hostPath = directoryAt(dosPath);
  if (!hostPath) return LockOutcome::NoDirectory;
  const HostStat st = identity(*hostPath);
  if (heldFor(st) != held.end()) return LockOutcome::Locked;
  int fd = host().openFile(*hostPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) failFromHost(fd, HostTarget::Directory, *hostPath);
  long r = host().lockFile(fd);
  if (r < 0) {
    host().closeFile(fd);
    if (r == -EWOULDBLOCK) return LockOutcome::HeldElsewhere;
    failFromHost(r, HostTarget::Directory, *hostPath);
  }
  held.push_back(HeldLock{st.device, st.inode, fd});
  return LockOutcome::Locked;
}

void unlockDirectory(const std::string& dosPath) {
  const std::optional<std::string> hostPath = directoryAt(dosPath);
  if (!hostPath) return;
  auto lock = heldFor(identity(*hostPath));
  if (lock == held.end()) return;
  // Closing the only descriptor of the lock releases it.
  host().closeFile(lock->fd);
  held.erase(lock);
}

void unlockAllDirectories() {
  for (const HeldLock& lock : held) host().closeFile(lock.fd);
  held.clear();
}

}  // namespace dos
