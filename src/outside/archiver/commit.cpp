#include "outside/archiver/commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "dos/interrupt.h"
#include "outside/archiver/archiver.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/host_files.h"

namespace archiver {

namespace {

constexpr std::size_t kCompareBlock = 1 << 16;

std::string randomStem() {
  static std::random_device device;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<int> pick(0, 35);
  std::string stem = kCommitPrefix;
  for (int i = 0; i < 8; ++i) stem += kLetters[pick(device)];
  return stem;
}

bool holdsLineBreakOrTab(const std::string& text) { return text.find_first_of("\t\r\n") != std::string::npos; }

std::string directoryOf(const std::string& path) {
  std::string directory, name;
  splitHostPath(path, directory, name);
  return directory;
}

void flushDirectory(const std::string& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) raise("cannot flush " + directory + ": " + hostErrorText());
}

// The record: one line per name, "new" for a new archive's temporary name and
// "old" for an old archive kept under a temporary name (with the archive's
// name after it), each with the device and inode the name must still carry.
void writeRecord(const std::string& path, const std::string& text) {
  if (path.empty()) raise("no work area for the commit record");
  struct stat st {};
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) raise("cannot open the commit record: " + hostErrorText());
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) raise("cannot write the commit record: " + (n < 0 ? hostErrorText() : std::string("no space")));
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0 || ::fdatasync(fd.get()) != 0)
    raise("cannot write the commit record: " + hostErrorText());
  // A record made just now must itself be found after a power loss.
  if (!existed) flushDirectory(directoryOf(path));
}

// An empty record names nothing; one that cannot be emptied names only files
// that are gone or carry other inodes, which the next start-up leaves alone.
void clearRecord(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) [[maybe_unused]] int r = ::ftruncate(fd.get(), 0);
}

std::string entryLine(const char* kind, const FileIdentity& id, const std::string& path,
                      const std::string& archive = {}) {
  std::string line = std::string(kind) + "\t" + std::to_string(id.device) + "\t" + std::to_string(id.inode) +
                     "\t" + path;
  if (!archive.empty()) line += "\t" + archive;
  return line + "\n";
}

FileIdentity statOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) raise("cannot examine the new archive: " + hostErrorText());
  return identityOf(st);
}

// Whether two open files hold the same bytes.
bool sameContent(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  std::vector<char> x(kCompareBlock), y(kCompareBlock);
  off_t offset = 0;
  while (offset < sa.st_size) {
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(sa.st_size - offset, kCompareBlock));
    ssize_t gx = ::pread(a, x.data(), want, offset);
    ssize_t gy = ::pread(b, y.data(), want, offset);
    if (gx <= 0 || gx != gy || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(gx)) != 0) return false;
    offset += gx;
  }
  return true;
}

// Whether an unnamed file can be given a name by an ordinary user.
bool procDescriptorsUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// ZAPSWEEP_CRASH_AT=N kills the process at the Nth point of a replace (tests
// of what the next start-up makes of it): 1 the record written, 2 the new
// archive named, 3 the old one kept, 4 renamed, 5 the directory flushed.
void crashPoint(int point) {
  static const int chosen = [] {
    const char* value = std::getenv("ZAPSWEEP_CRASH_AT");
    return value == nullptr ? 0 : std::atoi(value);
  }();
  if (chosen == point) ::kill(::getpid(), SIGKILL);
}

bool linksRefused(int error) {
  return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == EXDEV || error == ENOSYS;
}

}  // namespace

FileIdentity identityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  id.mode = st.st_mode;
  id.owner = st.st_uid;
  id.group = st.st_gid;
  id.links = static_cast<std::uint64_t>(st.st_nlink);
  return id;
}

bool sameFile(const FileIdentity& seen, const FileIdentity& now) {
  return seen.device == now.device && seen.inode == now.inode && seen.size == now.size &&
         seen.mtime.tv_sec == now.mtime.tv_sec && seen.mtime.tv_nsec == now.mtime.tv_nsec &&
         seen.ctime.tv_sec == now.ctime.tv_sec && seen.ctime.tv_nsec == now.ctime.tv_nsec;
}

NewArchiveFile::NewArchiveFile(int dirFd, const std::string& directory, const std::string& recordPath,
                               bool onlyCompared)
    : dirFd_(dirFd), directory_(directory), recordPath_(recordPath) {
  if (holdsLineBreakOrTab(directory_)) raise("the directory's name cannot be recorded");
  if (procDescriptorsUsable()) {
    fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      unnamed_ = true;
      return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      raise("cannot create the new archive: " + hostErrorText());
  }
  // No unnamed files here: a name of our own, recorded at once.
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    std::string name = randomStem() + ".new";
    fd_ = ::openat(dirFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) tempName_ = name;
    else if (errno != EEXIST) raise("cannot create the new archive: " + hostErrorText());
  }
  if (fd_ < 0) raise("cannot create the new archive: no free temporary name");
  if (onlyCompared) return;
  writeRecord(recordPath_, entryLine("new", statOf(fd_), directory_ + "/" + tempName_));
  recorded_ = true;
}

NewArchiveFile::~NewArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempName_.empty()) ::unlinkat(dirFd_, tempName_.c_str(), 0);
  if (recorded_) clearRecord(recordPath_);
}

void NewArchiveFile::nameAs(const std::string& tempName) {
  const std::string fdPath = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, fdPath.c_str(), dirFd_, tempName.c_str(), AT_SYMLINK_FOLLOW) != 0)
    raise("cannot name the new archive: " + hostErrorText());
  tempName_ = tempName;
  unnamed_ = false;
}

NewArchiveFile::Result NewArchiveFile::replace(const std::string& name, const FileIdentity& seen, int originalFd,
                                               std::string& note) {
  if (holdsLineBreakOrTab(name)) raise("the archive's name cannot be recorded");
  if (sameContent(fd_, originalFd)) return Result::Unchanged;

  // The owner first: a change of owner clears the set-id bits of the mode.
  if (::fchown(fd_, seen.owner, seen.group) != 0 && errno == EPERM) {
    [[maybe_unused]] int r = ::fchown(fd_, static_cast<uid_t>(-1), seen.group);
  }
  if (::fchmod(fd_, seen.mode & 07777) != 0) raise("cannot set the new archive's mode: " + hostErrorText());
  if (dos::stopRequested()) return Result::Stopped;
  if (::fsync(fd_) != 0) raise("cannot flush the new archive: " + hostErrorText());

  const std::string stem = tempName_.empty() ? randomStem() : tempName_.substr(0, tempName_.size() - 4);
  const std::string newName = stem + ".new";
  const std::string oldName = stem + ".old";
  writeRecord(recordPath_, entryLine("new", statOf(fd_), directory_ + "/" + newName) +
                               entryLine("old", seen, directory_ + "/" + oldName, directory_ + "/" + name));
  recorded_ = true;
  crashPoint(1);
  if (unnamed_) nameAs(newName);
  crashPoint(2);
  // What takes the archive's name must open as a whole archive.
  if (!isCompleteZip(directory_ + "/" + newName)) raise("the new archive does not open as a complete ZIP");

  struct stat st {};
  if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || !sameFile(seen, identityOf(st)))
    return Result::ChangedMeanwhile;

  bool kept = false;
  if (::linkat(dirFd_, name.c_str(), dirFd_, oldName.c_str(), 0) == 0) {
    kept = true;
    if (::fstatat(dirFd_, oldName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<std::uint64_t>(st.st_ino) != seen.inode || st.st_nlink != 2) {
      ::unlinkat(dirFd_, oldName.c_str(), 0);
      return Result::ChangedMeanwhile;
    }
  } else if (linksRefused(errno)) {
    static bool told = false;
    if (!told) note = "the file system of " + directory_ + " refuses hard links; archives there are replaced "
                      "without keeping the old one until the directory is on disk";
    told = true;
  } else {
    raise("cannot keep the old archive: " + hostErrorText());
  }

  crashPoint(3);
  if (dos::stopRequested()) {
    if (kept) ::unlinkat(dirFd_, oldName.c_str(), 0);
    return Result::Stopped;
  }
  if (::renameat(dirFd_, newName.c_str(), dirFd_, name.c_str()) != 0) {
    const std::string why = hostErrorText();
    if (kept) ::unlinkat(dirFd_, oldName.c_str(), 0);
    raise("cannot put the new archive in place: " + why);
  }
  tempName_.clear();
  crashPoint(4);
  if (::fsync(dirFd_) != 0) {
    // The old archive stays linked; the next start-up removes it once it
    // finds the new one complete under the archive's name.
    recorded_ = false;
    note = "cannot flush " + directory_ + ": " + hostErrorText() + "; the old archive is kept as " + oldName +
           " until the next run";
    return Result::Replaced;
  }
  crashPoint(5);
  if (kept) ::unlinkat(dirFd_, oldName.c_str(), 0);
  return Result::Replaced;
}

bool NewArchiveFile::sameBytesAs(int fd) const { return sameContent(fd_, fd); }

void NewArchiveFile::create(const std::string& name) {
  if (::fsync(fd_) != 0) raise("cannot flush the new archive: " + hostErrorText());
  if (unnamed_) {
    // A link never replaces an existing name.
    nameAs(name);
    tempName_.clear();
  } else {
    if (::renameat2(dirFd_, tempName_.c_str(), dirFd_, name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) raise("the archive exists; not replaced");
      if (errno != EINVAL && errno != ENOSYS) raise("cannot name the new archive: " + hostErrorText());
      if (::linkat(dirFd_, tempName_.c_str(), dirFd_, name.c_str(), 0) != 0)
        raise(errno == EEXIST ? std::string("the archive exists; not replaced")
                              : "cannot name the new archive: " + hostErrorText());
      ::unlinkat(dirFd_, tempName_.c_str(), 0);
    }
    tempName_.clear();
  }
  if (::fsync(dirFd_) != 0) raise("cannot flush the archive's directory: " + hostErrorText());
}

namespace {

// The record's text; empty when it cannot be opened.
std::string readRecord(const std::string& recordPath) {
  UniqueFd fd(::open(recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// What the record's text asks for, name by name, as the files stand now.
std::vector<PendingCommit> pendingCommits(const std::string& text) {
  std::vector<PendingCommit> pending;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut short was never acted on
    std::vector<std::string> fields;
    std::size_t pos = start;
    while (pos <= end) {
      std::size_t tab = text.find('\t', pos);
      if (tab == std::string::npos || tab > end) tab = end;
      fields.push_back(text.substr(pos, tab - pos));
      pos = tab + 1;
    }
    start = end + 1;
    const bool isNew = fields.size() == 4 && fields[0] == "new";
    const bool isOld = fields.size() == 5 && fields[0] == "old";
    if (!isNew && !isOld) continue;
    const std::string& path = fields[3];
    std::string directory, name;
    splitHostPath(path, directory, name);
    if (name.rfind(kCommitPrefix, 0) != 0) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (std::to_string(static_cast<std::uint64_t>(st.st_dev)) != fields[1] ||
        std::to_string(static_cast<std::uint64_t>(st.st_ino)) != fields[2])
      continue;
    PendingCommit commit;
    commit.path = path;
    if (isNew) {
      commit.action = PendingCommit::Action::DeleteNew;
    } else {
      commit.archive = fields[4];
      commit.action = isCompleteZip(fields[4]) ? PendingCommit::Action::DeleteOld : PendingCommit::Action::PutBackOld;
    }
    pending.push_back(std::move(commit));
  }
  return pending;
}

}  // namespace

CommitRecordState inspectCommits(const std::string& recordPath) {
  CommitRecordState state;
  const std::string text = readRecord(recordPath);
  state.holdsText = !text.empty();
  if (state.holdsText) state.pending = pendingCommits(text);
  return state;
}

int recoverCommits(const std::string& recordPath) {
  const std::string text = readRecord(recordPath);
  if (text.empty()) return 0;

  int settled = 0;
  std::vector<std::string> touched;
  for (const PendingCommit& commit : pendingCommits(text)) {
    if (commit.action == PendingCommit::Action::PutBackOld) {
      if (::rename(commit.path.c_str(), commit.archive.c_str()) == 0) ++settled;
    } else if (::unlink(commit.path.c_str()) == 0) {
      ++settled;
    }
    std::string directory, name;
    splitHostPath(commit.path, directory, name);
    touched.push_back(directory);
  }
  for (const std::string& directory : touched) {
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) [[maybe_unused]] int r = ::fsync(dir.get());
  }
  clearRecord(recordPath);
  return settled;
}

}  // namespace archiver
