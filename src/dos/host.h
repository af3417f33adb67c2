// The narrow table of host operations. Every call the DOS layer makes to the
// host system goes through the Host installed here, so that a test can wrap it
// and make the Nth operation fail (FaultInjectingHost). Operations return 0 or
// a non-negative value on success and -errno on failure; they never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dos {

// What kind of file a name is. The layer acts on regular files, directories
// and links; the other kinds are told apart so that they can be named.
enum class FileType { Regular, Directory, SymbolicLink, Fifo, Socket, CharacterDevice, BlockDevice, Other };

struct HostStat {
  FileType type = FileType::Other;
  // The same, for the three kinds the layer acts on.
  bool isDirectory = false;
  bool isRegular = false;
  bool isSymlink = false;
  bool writable = false;  // the owner's write bit
  std::uint64_t linkCount = 0;  // hard links; 0 when the host does not tell
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
  // The file's identity on the host; both 0 when the host does not tell.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// A change to a watched directory (see Host::watchDirectory).
struct DirectoryChange {
  enum class Kind {
    Added,     // `name` came into the directory (made, or moved in)
    Removed,   // `name` left it (deleted, or moved out)
    Gone,      // the directory itself went, or is no longer watched
    Overflow,  // changes were lost: nothing watched can be trusted
  };
  Kind kind = Kind::Overflow;
  int watch = -1;
  std::string name;
};

class Host {
 public:
  virtual ~Host() = default;
  // open(2) flags and mode; returns a descriptor.
  virtual int openFile(const std::string& path, int flags, int mode) = 0;
  virtual int closeFile(int fd) = 0;
  virtual ssize_t readFile(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t writeFile(int fd, const void* buffer, std::size_t size) = 0;
  // lseek(2); returns the new offset.
  virtual off_t seekFile(int fd, off_t offset, int whence) = 0;
  virtual int syncFile(int fd) = 0;
  // lstat(2): symbolic links are reported, not followed.
  virtual int statPath(const std::string& path, HostStat& out) = 0;
  // The names in a directory, without "." and "..", in the host's order.
  virtual int listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int makeDirectory(const std::string& path) = 0;
  virtual int removeDirectory(const std::string& path) = 0;
  virtual int removeFile(const std::string& path) = 0;
  // rename(2); replaces an existing target, so callers check first.
  virtual int renamePath(const std::string& from, const std::string& to) = 0;
  virtual int setWritable(const std::string& path, bool writable) = 0;
  virtual int setModificationTime(const std::string& path, std::int64_t mtime) = 0;
  // ftruncate(2). Not pure, so that hosts written before it still build; the
  // base answers -ENOSYS.
  virtual int truncateFile(int fd, off_t length);
  // Watching directories for names that come and go, so that a listing read
  // once can be kept up to date. Not pure either; the base answers -ENOSYS,
  // and the layer then reads a directory each time it needs its names.
  // Returns a watch number for the directory (never through a link).
  virtual int watchDirectory(const std::string& path);
  virtual int unwatchDirectory(int watch);
  // Appends every change since the last call, in the order they happened.
  virtual int directoryChanges(std::vector<DirectoryChange>& changes);
  // flock(2) LOCK_EX | LOCK_NB on an open descriptor: 0, or -EWOULDBLOCK when
  // another open file holds a lock on the same file. Not pure; the base
  // answers -ENOSYS.
  virtual int lockFile(int fd);
};

// The POSIX host.
class PosixHost : public Host {
 public:
  PosixHost() = default;
  ~PosixHost() override;
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;
  int openFile(const std::string& path, int flags, int mode) override;
  int closeFile(int fd) override;
  ssize_t readFile(int fd, void* buffer, std::size_t size) override;
  ssize_t writeFile(int fd, const void* buffer, std::size_t size) override;
  off_t seekFile(int fd, off_t offset, int whence) override;
  int syncFile(int fd) override;
  int statPath(const std::string& path, HostStat& out) override;
  int listDirectory(const std::string& path, std::vector<std::string>& names) override;
  int makeDirectory(const std::string& path) override;
  int removeDirectory(const std::string& path) override;
  int removeFile(const std::string& path) override;
  int renamePath(const std::string& from, const std::string& to) override;
  int setWritable(const std::string& path, bool writable) override;
  int setModificationTime(const std::string& path, std::int64_t mtime) override;
  int truncateFile(int fd, off_t length) override;
  int watchDirectory(const std::string& path) override;
  int unwatchDirectory(int watch) override;
  int directoryChanges(std::vector<DirectoryChange>& changes) override;
  int lockFile(int fd) override;

 private:
  int watchFd_ = -1;  // inotify, made with the first watch
};

// Forwards every operation to another host, counting them; the Nth operation
// after failAt() (counting from 1) fails with the chosen error, once or from
// then on. A failed operation is not forwarded.
class FaultInjectingHost : public Host {
 public:
  explicit FaultInjectingHost(Host& inner) : inner_(inner) {}
  void failAt(std::uint64_t n, int error, bool persistent);
  void clearFault();
  std::uint64_t operations() const { return count_; }
  std::uint64_t faultsInjected() const { return injected_; }

  int openFile(const std::string& path, int flags, int mode) override;
  int closeFile(int fd) override;
  ssize_t readFile(int fd, void* buffer, std::size_t size) override;
  ssize_t writeFile(int fd, const void* buffer, std::size_t size) override;
  off_t seekFile(int fd, off_t offset, int whence) override;
  int syncFile(int fd) override;
  int statPath(const std::string& path, HostStat& out) override;
  int listDirectory(const std::string& path, std::vector<std::string>& names) override;
  int makeDirectory(const std::string& path) override;
  int removeDirectory(const std::string& path) override;
  int removeFile(const std::string& path) override;
  int renamePath(const std::string& from, const std::string& to) override;
  int setWritable(const std::string& path, bool writable) override;
  int setModificationTime(const std::string& path, std::int64_t mtime) override;
  int truncateFile(int fd, off_t length) override;
  int watchDirectory(const std::string& path) override;
  int unwatchDirectory(int watch) override;
  int directoryChanges(std::vector<DirectoryChange>& changes) override;
  int lockFile(int fd) override;

 private:
  // Counts one operation; returns the error to inject, or 0.
  int injected();
  Host& inner_;
  std::uint64_t count_ = 0;
  std::uint64_t failAt_ = 0;
  int error_ = 0;
  bool persistent_ = false;
  std::uint64_t injected_ = 0;
};

// Writes a whole block through host(), as many writes as it takes; 0 or the
// negative errno (a write that makes no progress counts as a full disk).
long writeAll(int fd, const char* data, std::size_t size);

// The host every DOS operation uses; the PosixHost unless a test installs another.
Host& host();
void installHost(Host* replacement);  // nullptr restores the PosixHost
// Raised by every installHost(), so that what was learnt through one host is
// not trusted through the next.
std::uint64_t hostGeneration();

// Installs a FaultInjectingHost around the PosixHost when the environment
// variable ZAPSWEEP_FAULT is "N:ERRNO" or "N:ERRNO:persistent" (for whole-run
// fault tests of the program); does nothing otherwise.
void installFaultsFromEnvironment();

}  // namespace dos
