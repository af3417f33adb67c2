// The narrow table of host operations. Every call the DOS layer makes to the
// host system goes through the Host installed here, so that a test can wrap it
// and make the Nth operation fail (FaultInjectingHost). Operations return 0 or
// a non-negative value on success and -errno on failure; they never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace textio {
struct ValueTable;
}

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
  std::int64_t mtimeNanoseconds = 0;
  // The last change of the file's inode (its status), to the nanosecond.
  std::int64_t ctime = 0;
  std::int64_t ctimeNanoseconds = 0;
  std::uint32_t permissions = 0;  // the mode's low bits (07777)
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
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
  // Added: the kind of what came, when the host tells it.
  FileType type = FileType::Other;
  bool typeKnown = false;
};

// The bytes of a file that a host may hold without holding them: it asks for
// them when the file is first read or changed (see Host::createWithContent).
class FileContent {
 public:
  virtual ~FileContent() = default;
  virtual std::uint64_t size() const = 0;
  // The CRC-32 of the bytes, known without making them.
  virtual std::uint32_t crc() const = 0;
  // Makes the bytes into `out`: 0, or the negative errno (-EIO for bytes that
  // no longer match what was promised).
  virtual int fill(std::string& out) const = 0;
  // The bytes, when they are in memory already and stay there unchanged as
  // long as this content lives; a null view when only fill() makes them.
  virtual std::string_view bytesInMemory() const { return {}; }
  // The first values of the bytes, read ahead of time as a text file's
  // values are read (textio::tableValues); nullptr when nobody did.
  virtual const textio::ValueTable* valueTable() const { return nullptr; }
};

// A name read from a directory, with its kind when the host tells it without
// a look at the file itself.
struct ListedName {
  std::string name;
  FileType type = FileType::Other;
  bool known = false;  // `type` is the file's kind
};

// A name of a directory with the host's look at it (see Host::listFilesAt).
struct ListedFile {
  std::string name;
  HostStat stat;
  bool crcKnown = false;  // `crc` and `length` are what knownCrc() would tell
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
};

// The directory a name relative to it is looked up from when it is the host's
// current directory (AT_FDCWD).
inline constexpr int kCurrentDirectory = -100;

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
  // The operations on names relative to a directory open as `dirFd`
  // (kCurrentDirectory for the host's current directory), and on open
  // descriptors. Names are single levels or paths, as openat(2) takes them.
  // openat(2) flags and mode; returns a descriptor.
  virtual int openAt(int dirFd, const std::string& name, int flags, int mode) = 0;
  // A regular file without a name in the directory open as `dirFd`
  // (O_TMPFILE), read and write, that nameUnnamed() can give a name later;
  // -EOPNOTSUPP where the host cannot make or cannot name such files.
  virtual int createUnnamed(int dirFd, int mode) = 0;
  // Gives the unnamed file open as `fd` the name `name` in `dirFd`; never
  // replaces an existing name (-EEXIST).
  virtual int nameUnnamed(int fd, int dirFd, const std::string& name) = 0;
  // pread(2) and pwrite(2): at an offset, the descriptor's own left alone.
  virtual ssize_t readAt(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual ssize_t writeAt(int fd, const void* buffer, std::size_t size, off_t offset) = 0;
  // fdatasync(2): the data and what is needed to read them back.
  virtual int syncData(int fd) = 0;
  // sync_file_range(2), waiting: the file's data written to its device, with
  // no metadata and no flush of the device's cache (what a later flush of the
  // same device then keeps).
  virtual int writeOutData(int fd) = 0;
  // fstatfs(2)'s type of the file system holding the open file.
  virtual int fileSystemKind(int fd, std::uint64_t& kind) = 0;
  // fstat(2) of an open descriptor.
  virtual int statFile(int fd, HostStat& out) = 0;
  // fstatat(2); a symbolic link is reported, not followed.
  virtual int statAt(int dirFd, const std::string& name, HostStat& out) = 0;
  // The names in the directory open as `dirFd`, without "." and "..", in the
  // host's order; the descriptor itself is left as it was.
  virtual int listDirectoryAt(int dirFd, std::vector<std::string>& names) = 0;
  virtual int makeDirectoryAt(int dirFd, const std::string& name, int mode) = 0;
  virtual int removeFileAt(int dirFd, const std::string& name) = 0;
  // A second name for a file (linkat(2), links not followed); never replaces.
  virtual int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) = 0;
  // renameat(2) when `replace`; else renameat2(2) with RENAME_NOREPLACE, which
  // answers -EINVAL or -ENOSYS where the host's file system cannot.
  virtual int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to,
                       bool replace) = 0;
  // fchmod(2), with the low mode bits.
  virtual int setFileMode(int fd, std::uint32_t permissions) = 0;
  // fchown(2); -1 leaves the owner or the group as it is.
  virtual int setFileOwner(int fd, std::int64_t owner, std::int64_t group) = 0;
  // Sets both the access and the modification time of an open file (seconds).
  virtual int setFileTimes(int fd, std::int64_t time) = 0;
  // Clears O_NONBLOCK on a descriptor opened with it.
  virtual int setBlocking(int fd) = 0;
  // The bytes an ordinary user may still write on the file system of `path`.
  virtual int freeSpace(const std::string& path, std::uint64_t& bytes) = 0;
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
  // The names of the directory `dir` that equal `name` without regard to
  // ASCII case, in byte order, into `out`; -ENOENT or -ENOTDIR when `dir` is
  // no directory. Not pure; the base reads the whole directory
  // (listDirectory) each time and picks them out.
  virtual int caseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out);
  // listDirectory() with each name's kind where the host tells it as it reads
  // the directory (a file system that keeps the kinds in its directories).
  // Not pure; the base tells no kind.
  virtual int listDirectoryKinds(const std::string& path, std::vector<ListedName>& out);
  // caseVariants() for a name this host holds itself, answered without the
  // host below and without change notices: 0, or -ENOSYS for a name it does
  // not hold (the base: every name).
  virtual int heldCaseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out);
  // Whether heldCaseVariants() would answer for that name (the host holds it
  // itself), told without finding its variants. Not pure; the base: never.
  virtual bool holdsName(const std::string& dir, const std::string& name);
  // Makes the new file `name` in `dirFd` (never replacing one: -EEXIST) whose
  // bytes are `content`, and opens it for writing. A host that holds files in
  // memory need not make the bytes until they are read. Not pure; the base
  // answers -ENOSYS, and the caller writes the bytes itself.
  virtual int createWithContent(int dirFd, const std::string& name, int mode, std::shared_ptr<const FileContent> content);
  // The same file made whole, with `mtime` (whole seconds) as its time of
  // modification, and not opened: what createWithContent(), setFileTimes()
  // and statFile() would do and tell, in one operation that leaves no
  // descriptor. `out` is the look at the file made. Not pure; the base
  // answers -ENOSYS (so does a host for a name it does not hold), and the
  // caller makes the file as above.
  virtual int makeWithContent(int dirFd, const std::string& name, int mode, std::shared_ptr<const FileContent> content,
                              std::int64_t mtime, HostStat& out);
  // The CRC-32 and length of the open file `fd` when the host knows them
  // without reading it (its bytes are still the content it was made with).
  // Not pure; the base answers -ENOSYS.
  virtual int knownCrc(int fd, std::uint32_t& crc, std::uint64_t& length);
  // readFile() without a copy, for a host that holds the file's bytes itself:
  // points `data` at up to `size` of the next bytes of `fd`, where they lie,
  // and moves the position past them. They stay as they are while `keep`
  // (the content they belong to) lives, whatever becomes of the file. The
  // count, 0 at the end; -ENOSYS when the host does not hold them so (the
  // caller reads them with readFile()). Not pure; the base answers -ENOSYS.
  virtual ssize_t lendFile(int fd, std::size_t size, const char*& data, std::shared_ptr<const FileContent>& keep);
  // The same for the regular file at `path` (never through a link), without
  // opening it. Not pure; the base answers -ENOSYS, and so does a host for a
  // name it cannot answer for: the caller then opens the file.
  virtual int knownCrcOfPath(const std::string& path, std::uint32_t& crc, std::uint64_t& length);
  // For a host that holds the directory open as `dirFd` itself: its names as
  // listDirectoryAt() gives them, each with what statAt() tells of it and, for
  // a regular file, knownCrc()'s answer, all in one operation (`out` keeps
  // its room). Not pure; the base answers -ENOSYS, and so does a host for a
  // directory it does not hold: the caller then lists and looks itself.
  virtual int listFilesAt(int dirFd, std::vector<ListedFile>& out);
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
  int openAt(int dirFd, const std::string& name, int flags, int mode) override;
  int createUnnamed(int dirFd, int mode) override;
  int nameUnnamed(int fd, int dirFd, const std::string& name) override;
  ssize_t readAt(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t writeAt(int fd, const void* buffer, std::size_t size, off_t offset) override;
  int syncData(int fd) override;
  int writeOutData(int fd) override;
  int fileSystemKind(int fd, std::uint64_t& kind) override;
  int statFile(int fd, HostStat& out) override;
  int statAt(int dirFd, const std::string& name, HostStat& out) override;
  int listDirectoryAt(int dirFd, std::vector<std::string>& names) override;
  int makeDirectoryAt(int dirFd, const std::string& name, int mode) override;
  int removeFileAt(int dirFd, const std::string& name) override;
  int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) override;
  int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) override;
  int setFileMode(int fd, std::uint32_t permissions) override;
  int setFileOwner(int fd, std::int64_t owner, std::int64_t group) override;
  int setFileTimes(int fd, std::int64_t time) override;
  int setBlocking(int fd) override;
  int freeSpace(const std::string& path, std::uint64_t& bytes) override;
  int truncateFile(int fd, off_t length) override;
  int watchDirectory(const std::string& path) override;
  int unwatchDirectory(int watch) override;
  int directoryChanges(std::vector<DirectoryChange>& changes) override;
  int lockFile(int fd) override;
  int listDirectoryKinds(const std::string& path, std::vector<ListedName>& out) override;

 private:
  int watchFd_ = -1;  // inotify, made with the first watch
};

// A host that hands every operation to another one: the base of a host that
// changes some operations and leaves the others as the inner host does them.
class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host& inner) : inner_(&inner) {}

  int openFile(const std::string& path, int flags, int mode) override { return inner_->openFile(path, flags, mode); }
  int closeFile(int fd) override { return inner_->closeFile(fd); }
  ssize_t readFile(int fd, void* buffer, std::size_t size) override { return inner_->readFile(fd, buffer, size); }
  ssize_t writeFile(int fd, const void* buffer, std::size_t size) override {
    return inner_->writeFile(fd, buffer, size);
  }
  off_t seekFile(int fd, off_t offset, int whence) override { return inner_->seekFile(fd, offset, whence); }
  int syncFile(int fd) override { return inner_->syncFile(fd); }
  int statPath(const std::string& path, HostStat& out) override { return inner_->statPath(path, out); }
  int listDirectory(const std::string& path, std::vector<std::string>& names) override {
    return inner_->listDirectory(path, names);
  }
  int makeDirectory(const std::string& path) override { return inner_->makeDirectory(path); }
  int removeDirectory(const std::string& path) override { return inner_->removeDirectory(path); }
  int removeFile(const std::string& path) override { return inner_->removeFile(path); }
  int renamePath(const std::string& from, const std::string& to) override { return inner_->renamePath(from, to); }
  int setWritable(const std::string& path, bool writable) override { return inner_->setWritable(path, writable); }
  int setModificationTime(const std::string& path, std::int64_t mtime) override {
    return inner_->setModificationTime(path, mtime);
  }
  int openAt(int dirFd, const std::string& name, int flags, int mode) override {
    return inner_->openAt(dirFd, name, flags, mode);
  }
  int createUnnamed(int dirFd, int mode) override { return inner_->createUnnamed(dirFd, mode); }
  int nameUnnamed(int fd, int dirFd, const std::string& name) override { return inner_->nameUnnamed(fd, dirFd, name); }
  ssize_t readAt(int fd, void* buffer, std::size_t size, off_t offset) override {
    return inner_->readAt(fd, buffer, size, offset);
  }
  ssize_t writeAt(int fd, const void* buffer, std::size_t size, off_t offset) override {
    return inner_->writeAt(fd, buffer, size, offset);
  }
  int syncData(int fd) override { return inner_->syncData(fd); }
  int writeOutData(int fd) override { return inner_->writeOutData(fd); }
  int fileSystemKind(int fd, std::uint64_t& kind) override { return inner_->fileSystemKind(fd, kind); }
  int statFile(int fd, HostStat& out) override { return inner_->statFile(fd, out); }
  int statAt(int dirFd, const std::string& name, HostStat& out) override { return inner_->statAt(dirFd, name, out); }
  int listDirectoryAt(int dirFd, std::vector<std::string>& names) override {
    return inner_->listDirectoryAt(dirFd, names);
  }
  int makeDirectoryAt(int dirFd, const std::string& name, int mode) override {
    return inner_->makeDirectoryAt(dirFd, name, mode);
  }
  int removeFileAt(int dirFd, const std::string& name) override { return inner_->removeFileAt(dirFd, name); }
  int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) override {
    return inner_->linkAt(fromDir, from, toDir, to);
  }
  int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) override {
    return inner_->renameAt(fromDir, from, toDir, to, replace);
  }
  int setFileMode(int fd, std::uint32_t permissions) override { return inner_->setFileMode(fd, permissions); }
  int setFileOwner(int fd, std::int64_t owner, std::int64_t group) override {
    return inner_->setFileOwner(fd, owner, group);
  }
  int setFileTimes(int fd, std::int64_t time) override { return inner_->setFileTimes(fd, time); }
  int setBlocking(int fd) override { return inner_->setBlocking(fd); }
  int freeSpace(const std::string& path, std::uint64_t& bytes) override { return inner_->freeSpace(path, bytes); }
  int truncateFile(int fd, off_t length) override { return inner_->truncateFile(fd, length); }
  int watchDirectory(const std::string& path) override { return inner_->watchDirectory(path); }
  int unwatchDirectory(int watch) override { return inner_->unwatchDirectory(watch); }
  int directoryChanges(std::vector<DirectoryChange>& changes) override { return inner_->directoryChanges(changes); }
  int lockFile(int fd) override { return inner_->lockFile(fd); }
  int caseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out) override {
    return inner_->caseVariants(dir, name, out);
  }
  int heldCaseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out) override {
    return inner_->heldCaseVariants(dir, name, out);
  }
  bool holdsName(const std::string& dir, const std::string& name) override { return inner_->holdsName(dir, name); }
  int listDirectoryKinds(const std::string& path, std::vector<ListedName>& out) override {
    return inner_->listDirectoryKinds(path, out);
  }
  int createWithContent(int dirFd, const std::string& name, int mode,
                        std::shared_ptr<const FileContent> content) override {
    return inner_->createWithContent(dirFd, name, mode, std::move(content));
  }
  int makeWithContent(int dirFd, const std::string& name, int mode, std::shared_ptr<const FileContent> content,
                      std::int64_t mtime, HostStat& out) override {
    return inner_->makeWithContent(dirFd, name, mode, std::move(content), mtime, out);
  }
  int knownCrc(int fd, std::uint32_t& crc, std::uint64_t& length) override { return inner_->knownCrc(fd, crc, length); }
  ssize_t lendFile(int fd, std::size_t size, const char*& data, std::shared_ptr<const FileContent>& keep) override {
    return inner_->lendFile(fd, size, data, keep);
  }
  int knownCrcOfPath(const std::string& path, std::uint32_t& crc, std::uint64_t& length) override {
    return inner_->knownCrcOfPath(path, crc, length);
  }
  int listFilesAt(int dirFd, std::vector<ListedFile>& out) override { return inner_->listFilesAt(dirFd, out); }

  // The host the operations go to.
  Host& inner() const { return *inner_; }

 protected:
  // Hands the operations to another host from now on.
  void setInner(Host& inner) { inner_ = &inner; }

 private:
  Host* inner_;
};

// Forwards every operation to another host, counting them; the Nth operation
// after failAt() (counting from 1) fails with the chosen error, once or from
// then on. A failed operation is not forwarded.
class FaultInjectingHost : public HostWrapper {
 public:
  explicit FaultInjectingHost(Host& inner) : HostWrapper(inner) {}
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
  int openAt(int dirFd, const std::string& name, int flags, int mode) override;
  int createUnnamed(int dirFd, int mode) override;
  int nameUnnamed(int fd, int dirFd, const std::string& name) override;
  ssize_t readAt(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t writeAt(int fd, const void* buffer, std::size_t size, off_t offset) override;
  int syncData(int fd) override;
  int writeOutData(int fd) override;
  int fileSystemKind(int fd, std::uint64_t& kind) override;
  int statFile(int fd, HostStat& out) override;
  int statAt(int dirFd, const std::string& name, HostStat& out) override;
  int listDirectoryAt(int dirFd, std::vector<std::string>& names) override;
  int makeDirectoryAt(int dirFd, const std::string& name, int mode) override;
  int removeFileAt(int dirFd, const std::string& name) override;
  int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) override;
  int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) override;
  int setFileMode(int fd, std::uint32_t permissions) override;
  int setFileOwner(int fd, std::int64_t owner, std::int64_t group) override;
  int setFileTimes(int fd, std::int64_t time) override;
  int setBlocking(int fd) override;
  int freeSpace(const std::string& path, std::uint64_t& bytes) override;
  int truncateFile(int fd, off_t length) override;
  int watchDirectory(const std::string& path) override;
  int unwatchDirectory(int watch) override;
  int directoryChanges(std::vector<DirectoryChange>& changes) override;
  int lockFile(int fd) override;
  int listDirectoryKinds(const std::string& path, std::vector<ListedName>& out) override;
  // A read like any other: counted, and failing when its turn comes.
  ssize_t lendFile(int fd, std::size_t size, const char*& data, std::shared_ptr<const FileContent>& keep) override;
  // Through this host's own (counted) reading of the directory.
  int caseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out) override {
    return Host::caseVariants(dir, name, out);
  }

 private:
  // Counts one operation; returns the error to inject, or 0.
  int injected();
  std::uint64_t count_ = 0;
  std::uint64_t failAt_ = 0;
  int error_ = 0;
  bool persistent_ = false;
  std::uint64_t injected_ = 0;
};

// Writes a whole block through host(), as many writes as it takes, at the
// descriptor's position or, when `offset` is not negative, from that offset
// on; 0 or the negative errno (a write that makes no progress counts as a
// full disk).
long writeAll(int fd, const char* data, std::size_t size, off_t offset = -1);

// Owns a host descriptor and closes it through host() when it goes (a
// failure of that close is not told: callers that must know close() first).
class HostFd {
 public:
  HostFd() = default;
  explicit HostFd(int fd) : fd_(fd) {}
  ~HostFd() { reset(); }
  HostFd(HostFd&& other) noexcept : fd_(other.release()) {}
  HostFd& operator=(HostFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes now: 0 or the negative errno of the close.
  int close();

 private:
  int fd_ = -1;
};

// The host every DOS operation uses: the kept directory names
// (directory_names.h) over the installed host, which is the PosixHost unless
// a test or ZAPSWEEP_FAULT installs another.
Host& host();
void installHost(Host* replacement);  // nullptr restores the PosixHost
// The installed host itself, under the kept names. A host that wraps the
// current one (a test's FaultInjectingHost) wraps this one, never host(),
// which would come round to itself once installed.
Host& installedHost();
// Raised by every installHost(), so that what was learnt through one host is
// not trusted through the next.
std::uint64_t hostGeneration();

// Installs a FaultInjectingHost around the PosixHost when the environment
// variable ZAPSWEEP_FAULT is "N:ERRNO" or "N:ERRNO:persistent" (for whole-run
// fault tests of the program); does nothing otherwise.
void installFaultsFromEnvironment();

}  // namespace dos
