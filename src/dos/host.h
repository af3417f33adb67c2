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

struct HostStat {
  bool isDirectory = false;
  bool isRegular = false;
  bool isSymlink = false;
  bool writable = false;  // the owner's write bit
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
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
};

// The POSIX host.
class PosixHost : public Host {
 public:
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

// The host every DOS operation uses; the PosixHost unless a test installs another.
Host& host();
void installHost(Host* replacement);  // nullptr restores the PosixHost

// Installs a FaultInjectingHost around the PosixHost when the environment
// variable ZAPSWEEP_FAULT is "N:ERRNO" or "N:ERRNO:persistent" (for whole-run
// fault tests of the program); does nothing otherwise.
void installFaultsFromEnvironment();

}  // namespace dos
