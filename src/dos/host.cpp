/*
 * Carries out file and directory operations through Linux system calls and answers a failure as a
 * negative errno value instead of raising. The base Host supplies default answers, PosixHost makes
 * the real calls, and FaultInjectingHost stands in front of another host and turns chosen calls
 * into failures. Callers come in through host(), which lays a KeptNamesHost over the host set by
 * installHost(), or over the one PosixHost when none is set. writeAll() and HostFd go through
 * host() as well, so an installed host sees their calls too. The installed pointer and its
 * generation count are plain globals without a lock, so a change of host must not run beside other
 * uses of them.
 */
#include "dos/host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "dos/ascii.h"
#include "dos/directory_names.h"

namespace dos {

// The defaults for operations a host may not offer: -ENOSYS, with the output arguments left
// untouched, so a caller must look at the result before reading them.
int Host::truncateFile(int, off_t) { return -ENOSYS; }
int Host::watchDirectory(const std::string&) { return -ENOSYS; }
int Host::unwatchDirectory(int) { return -ENOSYS; }
int Host::directoryChanges(std::vector<DirectoryChange>&) { return -ENOSYS; }
int Host::lockFile(int) { return -ENOSYS; }
int Host::createWithContent(int, const std::string&, int, std::shared_ptr<const FileContent>) { return -ENOSYS; }
int Host::makeWithContent(int, const std::string&, int, std::shared_ptr<const FileContent>, std::int64_t, HostStat&) {
  return -ENOSYS;
}
int Host::knownCrc(int, std::uint32_t&, std::uint64_t&) { return -ENOSYS; }
ssize_t Host::lendFile(int, std::size_t, const char*&, std::shared_ptr<const FileContent>&) { return -ENOSYS; }
int Host::knownCrcOfPath(const std::string&, std::uint32_t&, std::uint64_t&) { return -ENOSYS; }
int Host::listFilesAt(int, std::vector<ListedFile>&) { return -ENOSYS; }
int Host::heldCaseVariants(const std::string&, const std::string&, std::vector<std::string>&) { return -ENOSYS; }
// The answer is a plain bool, so "not offered" and "not held" look the same to the caller.
bool Host::holdsName(const std::string&, const std::string&) { return false; }

// Built on listDirectory() for hosts that learn nothing but names: each entry goes out as Other
// and marked as not known, so the caller has to stat it to learn its kind. `out` is emptied even
// when the listing fails.
int Host::listDirectoryKinds(const std::string& path, std::vector<ListedName>& out) {
  std::vector<std::string> names;
  const int r = listDirectory(path, names);
  out.clear();
  if (r < 0) return r;
  out.reserve(names.size());
  for (std::string& name : names) out.push_back(ListedName{std::move(name), FileType::Other, false});
  return 0;
}

// Finds the names in `dir` that equal `name` once both went through upperAscii(): for "foo.txt",
// both "FOO.TXT" and "Foo.txt" are answered. No match is a success with an empty list. On a failed
// listing `out` keeps what it held, unlike in listDirectoryKinds().
int Host::caseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out) {
  std::vector<std::string> names;
  const int r = listDirectory(dir, names);
  if (r < 0) return r;
  const std::string key = upperAscii(name);
  out.clear();
  for (const std::string& candidate : names)
    if (upperAscii(candidate) == key) out.push_back(candidate);
  // A directory gives its entries in no particular order; sorting makes the answer the same from
  // call to call.
  std::sort(out.begin(), out.end());
  return 0;
}

// ---- PosixHost ---------------------------------------------------------------

namespace {

// A mode holds exactly one file type, so the order of these tests does not matter.
FileType fileTypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::SymbolicLink;
  if (S_ISFIFO(mode)) return FileType::Fifo;
  if (S_ISSOCK(mode)) return FileType::Socket;
  if (S_ISCHR(mode)) return FileType::CharacterDevice;
  if (S_ISBLK(mode)) return FileType::BlockDevice;
  return FileType::Other;
}

// Shared by the stat calls by path, by descriptor and by directory, so that all three fill a
// HostStat alike.
void fillStat(const struct stat& st, HostStat& out) {
  out.type = fileTypeOf(st.st_mode);
  out.isDirectory = S_ISDIR(st.st_mode);
  out.isRegular = S_ISREG(st.st_mode);
  out.isSymlink = S_ISLNK(st.st_mode);
  // The owner's write bit alone, not whether this process may write: 0644 gives true, 0444 and
  // 0464 give false. setWritable() sets this same bit.
  out.writable = (st.st_mode & S_IWUSR) != 0;
  out.linkCount = static_cast<std::uint64_t>(st.st_nlink);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  out.ctime = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  out.ctimeNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  // Drops the file type bits and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  out.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.owner = static_cast<std::uint32_t>(st.st_uid);
  out.group = static_cast<std::uint32_t>(st.st_gid);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
}

// Runs a call again while a signal interrupts it.
template <typename Call>
auto retried(Call call) {
  // decltype does not run the call; it just takes its type, so an ssize_t result is not narrowed
  // to int. The call must report failure as a negative value with errno set.
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

// Whether an unnamed file can be given a name through /proc by an ordinary
// user.
bool procDescriptorsUsable() {
  // Asked of the system once and remembered for the rest of the process.
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

}  // namespace

// Directory descriptors are handed to the *at calls as they come, so the constant callers pass for
// the current directory must have the system's own value.
static_assert(kCurrentDirectory == AT_FDCWD);

// O_CLOEXEC is added whatever the caller asks for, so that a program started by this one does not
// inherit the descriptor.
int PosixHost::openFile(const std::string& path, int flags, int mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

// An interrupted close is answered as success. Trying again could close a descriptor of the same
// number that was opened in the meantime.
int PosixHost::closeFile(int fd) {
  // close(2) is not retried on EINTR: the descriptor is gone either way.
  return ::close(fd) < 0 && errno != EINTR ? -errno : 0;
}

// May return fewer bytes than asked for; 0 means the end of the file.
ssize_t PosixHost::readFile(int fd, void* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : n;
}

// May take fewer bytes than given. writeAll() is the loop that sends the rest.
ssize_t PosixHost::writeFile(int fd, const void* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : n;
}

off_t PosixHost::seekFile(int fd, off_t offset, int whence) {
  off_t r = ::lseek(fd, offset, whence);
  return r < 0 ? -errno : r;
}

int PosixHost::syncFile(int fd) {
  int r;
  do {
    r = ::fsync(fd);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : 0;
}

// lstat(2) describes a symbolic link itself rather than what it points to, which is how HostStat
// can report isSymlink.
int PosixHost::statPath(const std::string& path, HostStat& out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) < 0) return -errno;
  fillStat(st, out);
  return 0;
}

// The kind a directory entry tells, when it tells one.
static bool kindOfEntry(unsigned char entryType, FileType& type) {
  switch (entryType) {
    case DT_REG: type = FileType::Regular; return true;
    case DT_DIR: type = FileType::Directory; return true;
    case DT_LNK: type = FileType::SymbolicLink; return true;
    case DT_FIFO: type = FileType::Fifo; return true;
    case DT_SOCK: type = FileType::Socket; return true;
    case DT_CHR: type = FileType::CharacterDevice; return true;
    case DT_BLK: type = FileType::BlockDevice; return true;
    default: return false;
  }
}

// Reads the entries of the directory open as `fd` from its start, without "."
// and "..", handing each to `take` (its name and the entry's type), and closes
// the descriptor; 0 or the negative errno of a failed read. getdents64(2) by
// itself: a directory stream would first look at the descriptor (fstat) to
// size its buffer.
template <typename Take>
static int readEntries(int fd, Take take) {
  // The records are read in place and begin with 64-bit fields, hence the alignment; the kernel
  // pads each record so that the next one is aligned too.
  alignas(8) char buffer[32768];
  // Held apart from errno, which the close at the end may overwrite.
  int error = 0;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A directory removed while open reads as empty, as through a stream.
    if (got < 0 && errno != ENOENT) error = errno;
    // Zero is the end of the directory. A failed read ends the loop as well, and entries already
    // handed to `take` are not withdrawn.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) take(name, entry->d_type);
      // Records differ in length with their names, so the step comes from the record and not from
      // the size of the struct.
      at += entry->d_reclen;
    }
  }
  ::close(fd);
  return error != 0 ? -error : 0;
}

// Appends to `names` without emptying it, which its callers do first, and closes `fd` on success
// and failure alike through readEntries().
static int readNames(int fd, std::vector<std::string>& names) {
  return readEntries(fd, [&names](const char* name, unsigned char) { names.emplace_back(name); });
}

static int openDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

// A directory that cannot be opened leaves `names` empty; a read that fails part way leaves the
// names read so far, so the result must be checked before they are taken as complete.
int PosixHost::listDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  const int fd = openDirectory(path);
  if (fd < 0) return fd;
  return readNames(fd, names);
}

// Takes the kinds from the directory entries themselves, which spares a stat for each name.
int PosixHost::listDirectoryKinds(const std::string& path, std::vector<ListedName>& out) {
  out.clear();
  const int fd = openDirectory(path);
  if (fd < 0) return fd;
  return readEntries(fd, [&out](const char* name, unsigned char entryType) {
    ListedName listed{name, FileType::Other, false};
    // Some file systems do not tell the kind of an entry. The type then stays Other with `known`
    // false, which is different from a known kind.
    listed.known = kindOfEntry(entryType, listed.type);
    out.push_back(std::move(listed));
  });
}

// The process's umask takes its bits out of 0777: with 022 the directory gets 0755.
int PosixHost::makeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) < 0 ? -errno : 0;
}

int PosixHost::removeDirectory(const std::string& path) {
  return ::rmdir(path.c_str()) < 0 ? -errno : 0;
}

int PosixHost::removeFile(const std::string& path) {
  return ::unlink(path.c_str()) < 0 ? -errno : 0;
}

// rename(2) replaces an existing target file without asking; renameAt() with `replace` false
// refuses instead.
int PosixHost::renamePath(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) < 0 ? -errno : 0;
}

int PosixHost::setWritable(const std::string& path, bool writable) {
  struct stat st;
  if (::lstat(path.c_str(), &st) < 0) return -errno;
  // chmod(2) would act on a link's target.
  if (S_ISLNK(st.st_mode)) return -EPERM;
  mode_t mode = st.st_mode & 07777;
  // Taking the right away clears the write bit of owner, group and others, while giving it sets
  // the owner's alone. The two are therefore not exact opposites: 0664 made read-only is 0444, and
  // made writable again is 0644.
  mode = writable ? (mode | S_IWUSR) : (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
  return ::chmod(path.c_str(), mode) < 0 ? -errno : 0;
}

int PosixHost::setModificationTime(const std::string& path, std::int64_t mtime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; times[0] is access and times[1] is modification.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime);
  times[1].tv_nsec = 0;
  // The flag sets the time of a symbolic link itself and not of its target.
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) < 0 ? -errno : 0;
}

int PosixHost::truncateFile(int fd, off_t length) {
  int r;
  do {
    r = ::ftruncate(fd, length);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : 0;
}

int PosixHost::openAt(int dirFd, const std::string& name, int flags, int mode) {
  int fd = retried([&] { return ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode); });
  return fd < 0 ? -errno : fd;
}

// Makes a file that has no name yet and vanishes when closed unless nameUnnamed() links it.
// -EOPNOTSUPP is the one answer for "not possible here", so a caller can tell it from real
// failures and fall back on a named file.
int PosixHost::createUnnamed(int dirFd, int mode) {
  // Tested before creating, since without /proc nameUnnamed() could not give the file a name
  // afterwards.
  if (!procDescriptorsUsable()) return -EOPNOTSUPP;
  int fd = retried([&] { return ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
  if (fd >= 0) return fd;
  // The kinds of "not here" a file system gives for O_TMPFILE.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return -EOPNOTSUPP;
  return -errno;
}

// The /proc entry is a link to the open file, and AT_SYMLINK_FOLLOW makes linkat(2) name that file
// instead of the entry. An existing `name` is not replaced: the answer is -EEXIST.
int PosixHost::nameUnnamed(int fd, int dirFd, const std::string& name) {
  const std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, fdPath.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) < 0 ? -errno : 0;
}

// Reads at `offset` without using or moving the descriptor's own position; writeAt() does the same
// for writing.
ssize_t PosixHost::readAt(int fd, void* buffer, std::size_t size, off_t offset) {
  ssize_t n = retried([&] { return ::pread(fd, buffer, size, offset); });
  return n < 0 ? -errno : n;
}

ssize_t PosixHost::writeAt(int fd, const void* buffer, std::size_t size, off_t offset) {
  ssize_t n = retried([&] { return ::pwrite(fd, buffer, size, offset); });
  return n < 0 ? -errno : n;
}

// Offset 0 with length 0 means the whole file. This writes out the dirty data pages and waits for
// them, but not the file's metadata or the disk's own cache, so it does not replace syncData() or
// syncFile().
int PosixHost::writeOutData(int fd) {
  return retried([&] {
           return ::sync_file_range(fd, 0, 0,
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
         }) < 0
             ? -errno
             : 0;
}

int PosixHost::fileSystemKind(int fd, std::uint64_t& kind) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) < 0) return -errno;
  kind = static_cast<std::uint64_t>(fs.f_type);
  return 0;
}

// fdatasync(2) may leave out metadata that is not needed to read the data back, such as the times;
// syncFile() writes that too.
int PosixHost::syncData(int fd) { return retried([&] { return ::fdatasync(fd); }) < 0 ? -errno : 0; }

int PosixHost::statFile(int fd, HostStat& out) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return -errno;
  fillStat(st, out);
  return 0;
}

int PosixHost::statAt(int dirFd, const std::string& name, HostStat& out) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) return -errno;
  fillStat(st, out);
  return 0;
}

// Lists a directory the caller holds open and leaves `dirFd` open: readEntries() closes the
// descriptor it is given, so it gets a duplicate.
int PosixHost::listDirectoryAt(int dirFd, std::vector<std::string>& names) {
  names.clear();
  // A descriptor of its own, read from the start.
  const int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -errno;
  // A duplicate shares its position with `dirFd`, so after an earlier listing it would stand at
  // the end and give no names. The shared position also means that this moves the caller's
  // descriptor.
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    // Saved before the close, which may change errno.
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return readNames(fd, names);
}

int PosixHost::makeDirectoryAt(int dirFd, const std::string& name, int mode) {
  return ::mkdirat(dirFd, name.c_str(), static_cast<mode_t>(mode)) < 0 ? -errno : 0;
}

// Without AT_REMOVEDIR in the flags a directory is refused, so this removes files and links alone.
int PosixHost::removeFileAt(int dirFd, const std::string& name) {
  return ::unlinkat(dirFd, name.c_str(), 0) < 0 ? -errno : 0;
}

// Flags of 0 link a symbolic link itself, not its target. An existing `to` gives -EEXIST.
int PosixHost::linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
  return ::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) < 0 ? -errno : 0;
}

// Without `replace`, the kernel checks for an existing target and renames in one step, answering
// -EEXIST, so no file created in between can be overwritten. A file system that lacks
// RENAME_NOREPLACE answers -EINVAL.
int PosixHost::renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) {
  int r = replace ? ::renameat(fromDir, from.c_str(), toDir, to.c_str())
                  : ::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE);
  return r < 0 ? -errno : 0;
}

int PosixHost::setFileMode(int fd, std::uint32_t permissions) {
  return ::fchmod(fd, static_cast<mode_t>(permissions & 07777)) < 0 ? -errno : 0;
}

// An owner or group of -1 becomes the all-ones id on conversion, which fchown(2) takes as "leave
// unchanged".
int PosixHost::setFileOwner(int fd, std::int64_t owner, std::int64_t group) {
  return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) < 0 ? -errno : 0;
}

// Sets access and modification time alike, in whole seconds, whereas setModificationTime() leaves
// the access time alone.
int PosixHost::setFileTimes(int fd, std::int64_t time) {
  struct timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
  return ::futimens(fd, times) < 0 ? -errno : 0;
}

// Reads the flags first and writes them back less O_NONBLOCK, so that the others, such as
// O_APPEND, stay as they were.
int PosixHost::setBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return -errno;
  return 0;
}

int PosixHost::freeSpace(const std::string& path, std::uint64_t& bytes) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return -errno;
  // f_bavail counts the blocks an ordinary user may still take, in units of f_frsize: 1000 blocks
  // of 4096 bytes give 4096000. The cast comes first so that the product is made in 64 bits.
  bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return 0;
}

// Closing the inotify descriptor ends all watches made on it.
PosixHost::~PosixHost() {
  if (watchFd_ >= 0) ::close(watchFd_);
}

// One inotify descriptor, opened at the first call, serves all watches. The number returned is the
// one that DirectoryChange::watch later carries; watching the same directory again gives the same
// number.
int PosixHost::watchDirectory(const std::string& path) {
  if (watchFd_ < 0) {
    watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd_ < 0) return -errno;
  }
  // IN_ONLYDIR and IN_DONT_FOLLOW make the call fail for a path that is not itself a directory, a
  // symbolic link to one included.
  const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                             IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
  int watch = ::inotify_add_watch(watchFd_, path.c_str(), mask);
  return watch < 0 ? -errno : watch;
}

// The kernel answers a removed watch with an IN_IGNORED event, so directoryChanges() may still
// report Gone for a watch that the caller dropped itself.
int PosixHost::unwatchDirectory(int watch) {
  if (watchFd_ < 0) return -EINVAL;
  return ::inotify_rm_watch(watchFd_, watch) < 0 ? -errno : 0;
}

// Adds the waiting events to `changes`, without emptying it first, and returns without blocking.
// With no watch ever made it answers 0 and adds nothing. After a negative result, changes added
// before the failure remain in the list.
int PosixHost::directoryChanges(std::vector<DirectoryChange>& changes) {
  if (watchFd_ < 0) return 0;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(watchFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n < 0) return -errno;
    if (n == 0) return 0;
    for (ssize_t pos = 0; pos < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
      // `len` counts the name with its padding and is 0 for events without a name. The step is
      // taken here, before the `continue` further down, so that a skipped event is still passed
      // over.
      pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      DirectoryChange change;
      change.watch = event->wd;
      // The kernel's queue was full and events were lost. Such an event belongs to no watch (wd is
      // -1), so what is known of every watched directory is in doubt.
      if (event->mask & IN_Q_OVERFLOW) {
        change.kind = DirectoryChange::Kind::Overflow;
      } else if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // A deleted directory gives IN_DELETE_SELF and then IN_IGNORED, so one watch can be
        // reported Gone more than once.
        change.kind = DirectoryChange::Kind::Gone;
      } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        // A rename arrives as two events: Removed under the old name and Added under the new one.
        // If just one end is in a watched directory, just that half is seen.
        change.kind = DirectoryChange::Kind::Added;
        change.name = event->len > 0 ? event->name : "";
        // A notice tells a directory from the rest, but not the rest apart.
        if (event->mask & IN_ISDIR) {
          change.type = FileType::Directory;
          change.typeKnown = true;
        }
      } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
        change.kind = DirectoryChange::Kind::Removed;
        change.name = event->len > 0 ? event->name : "";
      } else {
        continue;
      }
      changes.push_back(std::move(change));
    }
    // A read leaves an event behind only when it would not fit in what is
    // left of the buffer: with room for the longest, the queue was empty.
    if (sizeof buffer - static_cast<std::size_t>(n) >= sizeof(inotify_event) + NAME_MAX + 1) return 0;
  }
}

// Asks for an exclusive lock without waiting: -EWOULDBLOCK when another open of the file holds
// one. The lock belongs to this open file and goes when its last descriptor is closed.
int PosixHost::lockFile(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : 0;
}

// ---- FaultInjectingHost --------------------------------------------------------

void FaultInjectingHost::failAt(std::uint64_t n, int error, bool persistent) {
  // `n` counts from now on: with 5 calls already made, failAt(3, ...) aims at call 8, so calls 6
  // and 7 pass. With `persistent` every later call fails as well, until clearFault(). An `n` of 0
  // sets no fault.
  failAt_ = n == 0 ? 0 : count_ + n;
  error_ = error;
  persistent_ = persistent;
}

void FaultInjectingHost::clearFault() { failAt_ = 0; }

// Counts the call, fault set or not, and returns the errno to fail with, or 0 to let it through.
// The value is positive; the methods below negate it. Each must call this exactly once, or the
// numbering of calls shifts.
int FaultInjectingHost::injected() {
  ++count_;
  if (failAt_ == 0 || error_ == 0) return 0;
  if (count_ == failAt_ || (persistent_ && count_ > failAt_)) {
    ++injected_;
    return error_;
  }
  return 0;
}

// As in the methods below, an injected failure returns before the inner host is asked: nothing
// happens on the host and output arguments keep what they held. closeFile() is the exception.
int FaultInjectingHost::openFile(const std::string& path, int flags, int mode) {
  if (int e = injected()) return -e;
  return HostWrapper::openFile(path, flags, mode);
}
int FaultInjectingHost::closeFile(int fd) {
  // A failed close still releases the descriptor, as close(2) does.
  if (int e = injected()) {
    HostWrapper::closeFile(fd);
    return -e;
  }
  return HostWrapper::closeFile(fd);
}
ssize_t FaultInjectingHost::readFile(int fd, void* buffer, std::size_t size) {
  if (int e = injected()) return -e;
  return HostWrapper::readFile(fd, buffer, size);
}
ssize_t FaultInjectingHost::lendFile(int fd, std::size_t size, const char*& data, std::shared_ptr<const FileContent>& keep) {
  if (int e = injected()) return -e;
  return HostWrapper::lendFile(fd, size, data, keep);
}
ssize_t FaultInjectingHost::writeFile(int fd, const void* buffer, std::size_t size) {
  if (int e = injected()) return -e;
  return HostWrapper::writeFile(fd, buffer, size);
}
off_t FaultInjectingHost::seekFile(int fd, off_t offset, int whence) {
  if (int e = injected()) return -e;
  return HostWrapper::seekFile(fd, offset, whence);
}
int FaultInjectingHost::syncFile(int fd) {
  if (int e = injected()) return -e;
  return HostWrapper::syncFile(fd);
}
int FaultInjectingHost::statPath(const std::string& path, HostStat& out) {
  if (int e = injected()) return -e;
  return HostWrapper::statPath(path, out);
}
int FaultInjectingHost::listDirectory(const std::string& path, std::vector<std::string>& names) {
  if (int e = injected()) return -e;
  return HostWrapper::listDirectory(path, names);
}
int FaultInjectingHost::listDirectoryKinds(const std::string& path, std::vector<ListedName>& out) {
  if (int e = injected()) return -e;
  return HostWrapper::listDirectoryKinds(path, out);
}
int FaultInjectingHost::makeDirectory(const std::string& path) {
  if (int e = injected()) return -e;
  return HostWrapper::makeDirectory(path);
}
int FaultInjectingHost::removeDirectory(const std::string& path) {
  if (int e = injected()) return -e;
  return HostWrapper::removeDirectory(path);
}
int FaultInjectingHost::removeFile(const std::string& path) {
  if (int e = injected()) return -e;
  return HostWrapper::removeFile(path);
}
int FaultInjectingHost::renamePath(const std::string& from, const std::string& to) {
  if (int e = injected()) return -e;
  return HostWrapper::renamePath(from, to);
}
int FaultInjectingHost::setWritable(const std::string& path, bool writable) {
  if (int e = injected()) return -e;
  return HostWrapper::setWritable(path, writable);
}
int FaultInjectingHost::setModificationTime(const std::string& path, std::int64_t mtime) {
  if (int e = injected()) return -e;
  return HostWrapper::setModificationTime(path, mtime);
}
int FaultInjectingHost::openAt(int dirFd, const std::string& name, int flags, int mode) {
  if (int e = injected()) return -e;
  return HostWrapper::openAt(dirFd, name, flags, mode);
}
int FaultInjectingHost::createUnnamed(int dirFd, int mode) {
  if (int e = injected()) return -e;
  return HostWrapper::createUnnamed(dirFd, mode);
}
int FaultInjectingHost::nameUnnamed(int fd, int dirFd, const std::string& name) {
  if (int e = injected()) return -e;
  return HostWrapper::nameUnnamed(fd, dirFd, name);
}
ssize_t FaultInjectingHost::readAt(int fd, void* buffer, std::size_t size, off_t offset) {
  if (int e = injected()) return -e;
  return HostWrapper::readAt(fd, buffer, size, offset);
}
ssize_t FaultInjectingHost::writeAt(int fd, const void* buffer, std::size_t size, off_t offset) {
  if (int e = injected()) return -e;
  return HostWrapper::writeAt(fd, buffer, size, offset);
}
int FaultInjectingHost::writeOutData(int fd) {
  if (int e = injected()) return -e;
  return HostWrapper::writeOutData(fd);
}
int FaultInjectingHost::fileSystemKind(int fd, std::uint64_t& kind) {
  if (int e = injected()) return -e;
  return HostWrapper::fileSystemKind(fd, kind);
}
int FaultInjectingHost::syncData(int fd) {
  if (int e = injected()) return -e;
  return HostWrapper::syncData(fd);
}
int FaultInjectingHost::statFile(int fd, HostStat& out) {
  if (int e = injected()) return -e;
  return HostWrapper::statFile(fd, out);
}
int FaultInjectingHost::statAt(int dirFd, const std::string& name, HostStat& out) {
  if (int e = injected()) return -e;
  return HostWrapper::statAt(dirFd, name, out);
}
int FaultInjectingHost::listDirectoryAt(int dirFd, std::vector<std::string>& names) {
  if (int e = injected()) return -e;
  return HostWrapper::listDirectoryAt(dirFd, names);
}
int FaultInjectingHost::makeDirectoryAt(int dirFd, const std::string& name, int mode) {
  if (int e = injected()) return -e;
  return HostWrapper::makeDirectoryAt(dirFd, name, mode);
}
int FaultInjectingHost::removeFileAt(int dirFd, const std::string& name) {
  if (int e = injected()) return -e;
  return HostWrapper::removeFileAt(dirFd, name);
}
int FaultInjectingHost::linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (int e = injected()) return -e;
  return HostWrapper::linkAt(fromDir, from, toDir, to);
}
int FaultInjectingHost::renameAt(int fromDir, const std::string& from, int toDir, const std::string& to,
                                 bool replace) {
  if (int e = injected()) return -e;
  return HostWrapper::renameAt(fromDir, from, toDir, to, replace);
}
int FaultInjectingHost::setFileMode(int fd, std::uint32_t permissions) {
  if (int e = injected()) return -e;
  return HostWrapper::setFileMode(fd, permissions);
}
int FaultInjectingHost::setFileOwner(int fd, std::int64_t owner, std::int64_t group) {
  if (int e = injected()) return -e;
  return HostWrapper::setFileOwner(fd, owner, group);
}
int FaultInjectingHost::setFileTimes(int fd, std::int64_t time) {
  if (int e = injected()) return -e;
  return HostWrapper::setFileTimes(fd, time);
}
int FaultInjectingHost::setBlocking(int fd) {
  if (int e = injected()) return -e;
  return HostWrapper::setBlocking(fd);
}
int FaultInjectingHost::freeSpace(const std::string& path, std::uint64_t& bytes) {
  if (int e = injected()) return -e;
  return HostWrapper::freeSpace(path, bytes);
}
int FaultInjectingHost::truncateFile(int fd, off_t length) {
  if (int e = injected()) return -e;
  return HostWrapper::truncateFile(fd, length);
}
int FaultInjectingHost::watchDirectory(const std::string& path) {
  if (int e = injected()) return -e;
  return HostWrapper::watchDirectory(path);
}
int FaultInjectingHost::unwatchDirectory(int watch) {
  if (int e = injected()) return -e;
  return HostWrapper::unwatchDirectory(watch);
}
int FaultInjectingHost::directoryChanges(std::vector<DirectoryChange>& changes) {
  if (int e = injected()) return -e;
  return HostWrapper::directoryChanges(changes);
}
int FaultInjectingHost::lockFile(int fd) {
  if (int e = injected()) return -e;
  return HostWrapper::lockFile(fd);
}

// ---- the installed host ------------------------------------------------------------

namespace {

// Built at first use, so it is ready even for a caller that runs during static initialization.
PosixHost& posixHost() {
  static PosixHost instance;
  return instance;
}

// Null stands for the PosixHost of posixHost().
Host* installed = nullptr;
std::uint64_t generation = 0;

// The errno names a fault setting may use besides plain numbers.
int errnoFromText(const std::string& text) {
  struct Named {
    const char* name;
    int value;
  };
  static const Named kNames[] = {
      {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM},
      {"ENOENT", ENOENT}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EROFS", EROFS},
      {"ENOMEM", ENOMEM}, {"EEXIST", EEXIST}, {"ENOTDIR", ENOTDIR}, {"EDQUOT", EDQUOT},
  };
  for (const Named& n : kNames)
    if (text == n.name) return n.value;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // An empty text needs its own test, as strtol() then stops at the terminating zero, just as it
  // does after a complete number.
  if (text.empty() || *end != '\0' || value <= 0 || value > 4095) return 0;
  return static_cast<int>(value);
}

}  // namespace

// The host without the layer of kept names that host() puts over it.
Host& installedHost() { return installed != nullptr ? *installed : posixHost(); }

Host& host() {
  static KeptNamesHost kept(posixHost());
  Host& below = installedHost();
  // What was learnt through another host is not kept.
  if (&kept.inner() != &below) kept.keepOver(below);
  return kept;
}

// The pointer is stored, not owned: the replacement must live as long as it is installed. Null
// brings the PosixHost back. The generation goes up even when the same host is installed again, so
// comparing hostGeneration() values shows that an installation took place.
void installHost(Host* replacement) {
  installed = replacement;
  ++generation;
}

std::uint64_t hostGeneration() { return generation; }

// The setting reads count:error, with an optional :persistent. "3:ENOSPC:persistent" lets two
// calls pass and fails the third and all later ones. A malformed setting is ignored without a
// message, and a third part other than "persistent" gives a single failure.
void installFaultsFromEnvironment() {
  const char* setting = std::getenv("ZAPSWEEP_FAULT");
  if (setting == nullptr || *setting == '\0') return;
  std::string text = setting;
  std::size_t first = text.find(':');
  if (first == std::string::npos) return;
  std::size_t second = text.find(':', first + 1);
  std::string count = text.substr(0, first);
  // For "3:ENOSPC:persistent" the colons are at 1 and 8, so the error is the 8 - 1 - 1 = 6
  // characters from position 2.
  std::string error = text.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                         : second - first - 1);
  bool persistent = second != std::string::npos && text.substr(second + 1) == "persistent";
  char* end = nullptr;
  unsigned long long n = std::strtoull(count.c_str(), &end, 10);
  int errorValue = errnoFromText(error);
  if (count.empty() || *end != '\0' || n == 0 || errorValue == 0) return;
  // Static, because installHost() keeps just the pointer and the host must outlive this call.
  static FaultInjectingHost faults(posixHost());
  faults.failAt(n, errorValue, persistent);
  installHost(&faults);
}

// Writes all of `data`, going on after short writes; returns 0 or the negative errno. A negative
// `offset` means the descriptor's own position. On failure the bytes already written stay in the
// file, and their number is not reported.
long writeAll(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = offset < 0 ? host().writeFile(fd, data, size) : host().writeAt(fd, data, size, offset);
    if (n < 0) return n;
    // A write that takes nothing would repeat forever, so it is reported as a full disk.
    if (n == 0) return -ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
    // With 10 bytes for offset 100 and a first write of 4, the next one sends 6 bytes at 104. In
    // the other mode the descriptor's position moves by itself.
    if (offset >= 0) offset += n;
  }
  return 0;
}

// Drops the result of the close; use close() where a failure has to be seen.
void HostFd::reset() {
  if (fd_ >= 0) host().closeFile(fd_);
  fd_ = -1;
}

// Closing can be the moment a file system reports an earlier failed write, so the host's answer is
// handed back. With no descriptor held this is 0.
int HostFd::close() {
  if (fd_ < 0) return 0;
  return host().closeFile(release());
}

}  // namespace dos
