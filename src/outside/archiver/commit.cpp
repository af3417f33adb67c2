#include "outside/archiver/commit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "dos/host_error.h"
#include "dos/interrupt.h"
#include "outside/archiver/archiver.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/read_ahead.h"

namespace archiver {

namespace {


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
  const std::string what = "cannot flush " + directory;
  HostFd fd = openDirectoryPath(directory, what);
  checked(dos::host().syncFile(fd.get()), what);
}

// The record: one line per name, "new" for a new archive's temporary name and
// "old" for an old archive kept under a temporary name (with the archive's
// name after it), each with the device and inode the name must still carry.
//
// A record holds, in this order: the kept lines, the lines of the commits that
// wait for their directory's flush, and the lines of the commit under way.
// Kept lines name what is left for the next start-up (a directory that could
// not be flushed, a name that could not be removed); no later commit writes
// over them. Every cut of the record is down to a head of what it holds, so a
// cut never has to be flushed: a line it leaves behind names a file that is
// gone or carries another inode, which the next start-up leaves alone.
//
// During a run the record keeps its length from one write to the next: its
// lines are followed by line ends (empty lines, which name nothing) up to a
// whole number of blocks, and a cut turns the lines after the head into line
// ends. Once a flush has made that length and its blocks durable, a write
// changes the record's data alone; on ext4, where a file's flush flushes the
// whole device, the record's line is then written out to the device and the
// new archive's own flush, which follows on the same device, makes both
// durable at once. The record gets its true length back when the run's
// commits are finished (finishCommits) and at the start-up.

// A commit renamed into place whose rename reaches the disk with its
// directory's next flush; its old archive stays linked until then.
struct WaitingCommit {
  std::size_t directory = 0;  // index into RecordState::directories
  std::string oldName;
  bool oldKept = false;  // false where the file system refused the link
  std::uint64_t oldBytes = 0;
  std::uint64_t oldDevice = 0;
  std::uint64_t oldInode = 0;
  HostFd oldFd;  // the old archive's descriptor, once the run let it go
  std::chrono::steady_clock::time_point renamed;
};

// Starts a thread of the commit's own, which takes no signal: they are the
// run's to handle.
template <class Body>
void startThreadTakingNoSignal(Body body) {
  sigset_t blocked, previous;
  sigfillset(&blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread(std::move(body)).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Closes descriptors of old archives on a thread of its own: their close may
// wait on the device (see closeReplacedArchive). The thread closes through a
// host of its own and never touches host(); with ZAPSWEEP_JOBS=1, and beyond
// kMostWaitingCloses waiting, a descriptor is closed at once through host().
class BackgroundCloser {
 public:
  void close(HostFd fd) {
    if (!fd.valid()) return;
    if (readAheadJobs() < 2) return fd.reset();
    std::unique_lock<std::mutex> lock(mutex_);
    if (waiting_.size() >= kMostWaitingCloses) {
      lock.unlock();
      return fd.reset();
    }
    if (!started_) start();
    waiting_.push_back(fd.release());
    work_.notify_one();
  }

  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return waiting_.empty() && !closing_; });
  }

 private:
  static constexpr std::size_t kMostWaitingCloses = 64;

  void start() {
    startThreadTakingNoSignal([this] { run(); });
    started_ = true;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !waiting_.empty(); });
      const int fd = waiting_.front();
      waiting_.pop_front();
      closing_ = true;
      lock.unlock();
      // The file was only read through it: what its close says changes nothing.
      host_.closeFile(fd);
      lock.lock();
      closing_ = false;
      if (waiting_.empty()) idle_.notify_all();
    }
  }

  dos::PosixHost host_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<int> waiting_;
  bool closing_ = false;
  bool started_ = false;
};

// Never destroyed: its thread may still be waiting when the program ends.
BackgroundCloser& backgroundCloser() {
  static auto* closer = new BackgroundCloser;
  return *closer;
}

// Unnamed files made ahead, on a thread of their own, in the directory the
// last commit wrote to. On ext4 without a journal, making a file passes over
// every inode freed there in the last minutes, which after a run or a big
// clean-up is thousands, each looked up in the inode table: the commit takes
// a file made ahead, and the thread makes the next ones while the run goes on.
// A file is taken only for the very directory it was made in (device and
// inode); one that is not taken is closed at the end of the run's commits,
// and the kernel drops it with the process in any case. The thread makes
// them through a host of its own and never touches host(); what it cannot
// make, the commit makes itself, with its own checks. With ZAPSWEEP_JOBS=1
// none are made.
class SpareUnnamedFiles {
 public:
  // A file made ahead in `dirFd`'s directory (`dir` tells which), or -1.
  int take(int dirFd, const dos::HostStat& dir) {
    if (readAheadJobs() < 2) return -1;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) start();
    int fd = -1;
    if (wantedDevice_ == dir.device && wantedInode_ == dir.inode) {
      if (!ready_.empty()) {
        fd = ready_.back();
        ready_.pop_back();
      }
    } else {
      // Another directory: what was made for the last one goes.
      const int own = host_.openAt(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
      if (own < 0) return -1;
      if (newDirectory_ >= 0) discard_.push_back(newDirectory_);
      newDirectory_ = own;
      wantedDevice_ = dir.device;
      wantedInode_ = dir.inode;
      discard_.insert(discard_.end(), ready_.begin(), ready_.end());
      ready_.clear();
      batch_ = kFirstSpares;
      refused_ = false;
    }
    if (ready_.size() <= batch_ / 2 && !asked_ && !refused_) {
      asked_ = true;
      batch_ = std::min(batch_ * 2, kMostSpares);
      // Woken once the lock is let go, so that it does not wait for it.
      lock.unlock();
      work_.notify_one();
    }
    return fd;
  }

  // Waits for the thread, then closes the files not taken and the directory.
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    finishing_ = true;  // no more are made
    idle_.wait(lock, [this] { return !asked_ && !making_; });
    finishing_ = false;
    discard_.insert(discard_.end(), ready_.begin(), ready_.end());
    ready_.clear();
    if (newDirectory_ >= 0) discard_.push_back(newDirectory_);
    newDirectory_ = -1;
    if (directory_ >= 0) discard_.push_back(directory_);
    directory_ = -1;
    wantedDevice_ = wantedInode_ = 0;
    batch_ = kFirstSpares;
    refused_ = false;
    for (const int fd : discard_) host_.closeFile(fd);
    discard_.clear();
  }

 private:
  // The first directory's files come a few at a time, then more at a time
  // (fewer wake-ups), so that a short run makes few it does not take.
  static constexpr std::size_t kFirstSpares = 4;
  static constexpr std::size_t kMostSpares = 32;

  void start() {
    startThreadTakingNoSignal([this] { run(); });
    started_ = true;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return asked_; });
      making_ = true;
      if (newDirectory_ >= 0) {
        if (directory_ >= 0) discard_.push_back(directory_);
        directory_ = newDirectory_;
        newDirectory_ = -1;
      }
      std::vector<int> closing;
      closing.swap(discard_);
      const int directory = directory_;
      lock.unlock();
      for (const int fd : closing) host_.closeFile(fd);
      lock.lock();
      // Made until there are enough, or the directory changes, or one cannot
      // be made (the commit then finds out why).
      while (!finishing_ && directory >= 0 && directory == directory_ && newDirectory_ < 0 &&
             ready_.size() < batch_) {
        lock.unlock();
        const int fd = host_.createUnnamed(directory, 0600);
        lock.lock();
        if (fd < 0) {
          // Not asked again for this directory.
          if (directory == directory_ && newDirectory_ < 0) refused_ = true;
          break;
        }
        if (directory == directory_ && newDirectory_ < 0)
          ready_.push_back(fd);
        else
          discard_.push_back(fd);
      }
      making_ = false;
      asked_ = newDirectory_ >= 0 && !finishing_;  // a new directory was asked for meanwhile
      if (!asked_) idle_.notify_all();
    }
  }

  dos::PosixHost host_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::vector<int> ready_;    // made in directory_, for the wanted directory
  std::vector<int> discard_;  // to close: files and directories no longer wanted
  int directory_ = -1;        // the thread's descriptor of the directory it makes files in
  int newDirectory_ = -1;     // the one to make them in from now on
  std::uint64_t wantedDevice_ = 0;
  std::uint64_t wantedInode_ = 0;
  std::size_t batch_ = kFirstSpares;  // how many are made at a time
  bool refused_ = false;              // the directory took none: no more are asked for
  bool asked_ = false;
  bool making_ = false;
  bool finishing_ = false;
  bool started_ = false;
};

// Never destroyed, as the closer.
SpareUnnamedFiles& spareUnnamedFiles() {
  static auto* spares = new SpareUnnamedFiles;
  return *spares;
}

struct WaitingDirectory {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  HostFd fd;  // a descriptor of its own, to flush and to remove the old names through
};

// The record's length during a run grows a block at a time; a longer file in
// its place is cut to what the record needs.
constexpr std::uint64_t kRecordBlock = 4096;
constexpr std::uint64_t kLongestKeptRecord = 16 * kRecordBlock;
// ext2, ext3 and ext4 share it.
constexpr std::uint64_t kExtFileSystem = 0xEF53;

struct RecordState {
  std::string kept;
  std::string waitingLines;  // the waiting commits' lines, after the kept ones
  std::vector<WaitingDirectory> directories;
  std::vector<WaitingCommit> commits;
  // The record's own descriptor, kept from one write to the next and used
  // only while a look at the name shows the very file it was opened on.
  HostFd fd;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t generation = 0;
  bool onExt = false;             // the descriptor's file system is ext2/3/4
  std::uint64_t flushedLength = 0;  // the length the descriptor's last flush made durable, or 0
};

// Never destroyed: its descriptors close through the host, which may be gone
// by the time static objects are destroyed.
std::map<std::string, RecordState>& records() {
  static auto* states = new std::map<std::string, RecordState>;
  return *states;
}

RecordState& recordState(const std::string& path) { return records()[path]; }

std::string recordHead(const std::string& path) {
  const RecordState& state = recordState(path);
  return state.kept + state.waitingLines;
}

// Writes the record: its head and `lines`. Flushed, unless a file on
// `flushedNextOn` is flushed next and that flush makes the record durable
// too: then it is written out to the device only.
void writeRecord(const std::string& path, const std::string& lines,
                 std::optional<std::uint64_t> flushedNextOn = std::nullopt) {
  if (path.empty()) raise("no work area for the commit record");
  RecordState& state = recordState(path);
  std::string text = recordHead(path) + lines;
  dos::Host& host = dos::host();
  dos::HostStat st;
  const bool existed = host.statPath(path, st) == 0;
  // The size of the file written, as just looked at.
  std::uint64_t size = st.size;
  if (!(existed && st.isRegular && state.fd.valid() && state.generation == dos::hostGeneration() &&
        st.device == state.device && st.inode == state.inode)) {
    state.fd.reset();
    HostFd fd(static_cast<int>(checked(host.openAt(dos::kCurrentDirectory, path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644),
                                       "cannot open the commit record")));
    dos::HostStat opened;
    checked(host.statFile(fd.get(), opened), "cannot examine the commit record");
    std::uint64_t kind = 0;
    state.onExt = host.fileSystemKind(fd.get(), kind) == 0 && kind == kExtFileSystem;
    state.fd = std::move(fd);
    state.device = opened.device;
    state.inode = opened.inode;
    state.generation = dos::hostGeneration();
    state.flushedLength = 0;
    size = opened.size;
  }
  // A descriptor that failed a write is not trusted with the next one.
  struct DropOnFailure {
    HostFd* fd;
    ~DropOnFailure() {
      if (fd != nullptr) fd->reset();
    }
  } drop{&state.fd};
  const int fd = state.fd.get();
  const std::string what = "cannot write the commit record";
  const std::uint64_t needed = (text.size() / kRecordBlock + 1) * kRecordBlock;
  const std::uint64_t length = size >= needed && size <= kLongestKeptRecord ? size : needed;
  text.resize(length, '\n');
  checked(dos::writeAll(fd, text.data(), text.size(), 0), what);
  // Only a record that held more than it does now is cut.
  if (size > length) checked(host.truncateFile(fd, static_cast<off_t>(length)), what);
  const bool covered = flushedNextOn == state.device && existed && state.onExt && state.flushedLength == length;
  if (covered) {
    checked(host.writeOutData(fd), what);
  } else {
    checked(host.syncData(fd), what);
    state.flushedLength = length;
  }
  drop.fd = nullptr;
  // A record made just now must itself be found after a power loss.
  if (!existed) flushDirectory(directoryOf(path));
}

// Cuts the record back to its head: what follows the head becomes line ends,
// the record keeping its length; a record longer than the run's records are
// is cut to the head's length instead, and so is every record with
// `toLength`. An empty record names nothing; one that cannot be cut names
// only files that are gone or carry other inodes, which the next start-up
// leaves alone.
void clearRecord(const std::string& path, bool toLength = false) {
  dos::Host& host = dos::host();
  RecordState& state = recordState(path);
  const std::size_t head = recordHead(path).size();
  HostFd fd(host.openAt(dos::kCurrentDirectory, path, O_WRONLY | O_NOFOLLOW, 0));
  if (!fd.valid()) return;
  dos::HostStat st;
  if (host.statFile(fd.get(), st) != 0 || st.size <= head) return;
  if (toLength || st.size > kLongestKeptRecord) {
    host.truncateFile(fd.get(), static_cast<off_t>(head));
    // Its new length is not yet durable.
    if (st.device == state.device && st.inode == state.inode) state.flushedLength = 0;
    return;
  }
  const std::string ends(static_cast<std::size_t>(st.size) - head, '\n');
  dos::writeAll(fd.get(), ends.data(), ends.size(), static_cast<off_t>(head));
}

// ZAPSWEEP_CRASH_AT=N kills the process at the Nth point of a replace (tests
// of what the next start-up makes of it): 1 the record written, 2 the new
// archive named, 3 the old one kept, 4 renamed, 5 the directory flushed for
// the commits waiting on it, 6 the first old archive of a flushed directory
// removed. N:K kills the Kth time point N is reached, so that earlier commits
// wait for their directory's flush.
void crashPoint(int point) {
  struct CrashAt {
    int point = 0;
    int times = 1;
  };
  static const CrashAt chosen = [] {
    CrashAt at;
    if (const char* value = std::getenv("ZAPSWEEP_CRASH_AT"); value != nullptr) {
      at.point = std::atoi(value);
      if (const char* colon = std::strchr(value, ':'); colon != nullptr) at.times = std::atoi(colon + 1);
    }
    return at;
  }();
  static int reached = 0;
  if (chosen.point == point && ++reached == chosen.times) ::kill(::getpid(), SIGKILL);
}

// The directory of `dirFd` among those that commits of the record wait on,
// with a descriptor of its own; added when none of them is it.
std::size_t waitingDirectory(RecordState& state, int dirFd, const dos::HostStat& st, const std::string& path) {
  for (std::size_t i = 0; i < state.directories.size(); ++i)
    if (state.directories[i].device == st.device && state.directories[i].inode == st.inode) return i;
  WaitingDirectory directory;
  directory.path = path;
  directory.device = st.device;
  directory.inode = st.inode;
  directory.fd = openDirectory(dirFd, ".");
  state.directories.push_back(std::move(directory));
  return state.directories.size() - 1;
}

// Flushes the directories that the record's commits wait on, then removes
// their old archives and cuts the record back. What could not be done stays
// in the record, and the note says what the sysop finds kept.
void flushRecord(const std::string& path, RecordState& state, std::string& note) {
  dos::Host& host = dos::host();
  bool keepLines = false;
  for (std::size_t d = 0; d < state.directories.size(); ++d) {
    WaitingDirectory& directory = state.directories[d];
    std::vector<const WaitingCommit*> commits;
    for (const WaitingCommit& commit : state.commits)
      if (commit.directory == d) commits.push_back(&commit);
    if (commits.empty()) continue;
    if (const int flushed = host.syncFile(directory.fd.get()); flushed != 0) {
      // The old archives stay linked; the next start-up removes each once it
      // finds the new one complete under the archive's name.
      keepLines = true;
      std::string names;
      for (std::size_t i = 0; i < commits.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commits.size() ? " and " : ", ") + commits[i]->oldName;
      if (!note.empty()) note += "; ";
      note += "cannot flush " + directory.path + ": " + dos::hostErrorText(flushed) +
              (commits.size() == 1 ? "; the old archive is kept as " : "; the old archives are kept as ") + names +
              " until the next run";
      continue;
    }
    crashPoint(5);
    bool removedOne = false;
    for (const WaitingCommit* commit : commits) {
      if (!commit->oldKept) continue;
      // A name that cannot be removed stays in the record, for the next start-up.
      if (host.removeFileAt(directory.fd.get(), commit->oldName) != 0) keepLines = true;
      if (!removedOne) crashPoint(6);
      removedOne = true;
    }
  }
  if (keepLines) state.kept += state.waitingLines;
  // Each old name is gone or kept now: closing its file frees nothing the
  // next start-up may need, and waits for nothing here.
  for (WaitingCommit& commit : state.commits) backgroundCloser().close(std::move(commit.oldFd));
  state.waitingLines.clear();
  state.commits.clear();
  state.directories.clear();
  clearRecord(path);
}

std::string entryLine(const char* kind, const FileIdentity& id, const std::string& path,
                      const std::string& archive = {}) {
  std::string line = std::string(kind) + "\t" + std::to_string(id.device) + "\t" + std::to_string(id.inode) +
                     "\t" + path;
  if (!archive.empty()) line += "\t" + archive;
  return line + "\n";
}

FileIdentity statOf(int fd) {
  dos::HostStat st;
  checked(dos::host().statFile(fd, st), "cannot examine the new archive");
  return identityOf(st);
}

bool linksRefused(int error) {
  return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == EXDEV || error == ENOSYS;
}

}  // namespace

FileIdentity identityOf(const dos::HostStat& st) {
  FileIdentity id;
  id.device = st.device;
  id.inode = st.inode;
  id.size = st.size;
  id.mtimeSeconds = st.mtime;
  id.mtimeNanoseconds = st.mtimeNanoseconds;
  id.ctimeSeconds = st.ctime;
  id.ctimeNanoseconds = st.ctimeNanoseconds;
  id.permissions = st.permissions;
  id.owner = st.owner;
  id.group = st.group;
  id.links = st.linkCount;
  return id;
}

bool sameFile(const FileIdentity& seen, const FileIdentity& now) {
  return seen.device == now.device && seen.inode == now.inode && seen.size == now.size &&
         seen.mtimeSeconds == now.mtimeSeconds && seen.mtimeNanoseconds == now.mtimeNanoseconds &&
         seen.ctimeSeconds == now.ctimeSeconds && seen.ctimeNanoseconds == now.ctimeNanoseconds;
}

NewArchiveFile::NewArchiveFile(int dirFd, const std::string& directory, const std::string& recordPath,
                               bool onlyCompared)
    : dirFd_(dirFd), directory_(directory), recordPath_(recordPath) {
  if (holdsLineBreakOrTab(directory_)) raise("the directory's name cannot be recorded");
  dos::Host& host = dos::host();
  const std::string cannotCreate = "cannot create the new archive";
  // A file made ahead must have been made in the very directory.
  int unnamed = onlyCompared ? -1 : spareUnnamedFiles().take(dirFd_, directoryStat());
  if (unnamed < 0) unnamed = host.createUnnamed(dirFd_, 0600);
  if (unnamed >= 0) {
    fd_ = HostFd(unnamed);
    unnamed_ = true;
    return;
  }
  if (unnamed != -EOPNOTSUPP) checked(unnamed, cannotCreate);
  // No unnamed files here: a name of our own, recorded at once.
  for (int attempt = 0; attempt < 16 && !fd_.valid(); ++attempt) {
    std::string name = randomStem() + ".new";
    const int fd = host.openAt(dirFd_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      fd_ = HostFd(fd);
      tempName_ = name;
    } else if (fd != -EEXIST) {
      checked(fd, cannotCreate);
    }
  }
  if (!fd_.valid()) raise(cannotCreate + ": no free temporary name");
  if (onlyCompared) return;
  try {
    const std::string lines = entryLine("new", statOf(fd_.get()), directory_ + "/" + tempName_);
    writeRecord(recordPath_, lines);
    recordLines_ = lines;
  } catch (const ArchiverError&) {
    // Not recorded: the name must go now (no destructor runs for this one).
    fd_.reset();
    host.removeFileAt(dirFd_, tempName_);
    throw;
  }
}

NewArchiveFile::~NewArchiveFile() {
  fd_.reset();
  if (!tempName_.empty()) removeName(tempName_);
  if (recordLines_.empty()) return;
  if (keepRecord_) {
    // The record's lines stay as they are: the kept ones, the waiting
    // commits' and this file's, all of them now kept.
    RecordState& state = recordState(recordPath_);
    state.kept += state.waitingLines + recordLines_;
    state.waitingLines.clear();
  } else {
    clearRecord(recordPath_);
  }
}

const dos::HostStat& NewArchiveFile::directoryStat() {
  if (!directoryStat_) {
    dos::HostStat st;
    checked(dos::host().statFile(dirFd_, st), "cannot examine the archive's directory");
    directoryStat_ = st;
  }
  return *directoryStat_;
}

void NewArchiveFile::removeName(const std::string& name) {
  // A name that cannot be removed stays in the record, for the next start-up.
  if (dos::host().removeFileAt(dirFd_, name) != 0) keepRecord_ = true;
}

void NewArchiveFile::nameAs(const std::string& tempName) {
  checked(dos::host().nameUnnamed(fd_.get(), dirFd_, tempName), "cannot name the new archive");
  tempName_ = tempName;
  unnamed_ = false;
}

NewArchiveFile::Result NewArchiveFile::replace(const std::string& name, const FileIdentity& seen, std::string& note) {
  if (holdsLineBreakOrTab(name)) raise("the archive's name cannot be recorded");
  dos::Host& host = dos::host();
  const int fd = fd_.get();

  // The owner first: a change of owner clears the set-id bits of the mode.
  // An owner that cannot be given leaves the one the file has (ours); a
  // group that cannot be given either, the group it has.
  if (host.setFileOwner(fd, seen.owner, seen.group) == -EPERM) host.setFileOwner(fd, -1, seen.group);
  checked(host.setFileMode(fd, seen.permissions), "cannot set the new archive's mode");
  if (dos::stopRequested()) return Result::Stopped;

  // The directory the rename will wait on, open before any name is made.
  const std::size_t waitingOn = waitingDirectory(recordState(recordPath_), dirFd_, directoryStat(), directory_);

  const std::string stem = tempName_.empty() ? randomStem() : tempName_.substr(0, tempName_.size() - 4);
  const std::string newName = stem + ".new";
  const std::string oldName = stem + ".old";
  const FileIdentity made = statOf(fd);
  const std::string lines = entryLine("new", made, directory_ + "/" + newName) +
                            entryLine("old", seen, directory_ + "/" + oldName, directory_ + "/" + name);
  // The record's line and the new archive are both on disk once this flush
  // returns (the line by a flush of its own, unless this one covers it).
  writeRecord(recordPath_, lines, made.device);
  recordLines_ = lines;
  checked(host.syncFile(fd), "cannot flush the new archive");
  crashPoint(1);
  if (unnamed_) nameAs(newName);
  crashPoint(2);
  // What takes the archive's name must open as a whole archive.
  if (!isCompleteZipFile(fd)) raise("the new archive does not open as a complete ZIP");

  dos::HostStat st;
  if (host.statAt(dirFd_, name, st) != 0 || !st.isRegular || st.linkCount != 1 || !sameFile(seen, identityOf(st)))
    return Result::ChangedMeanwhile;

  bool kept = false;
  const int linked = host.linkAt(dirFd_, name, dirFd_, oldName);
  if (linked == 0) {
    kept = true;
    if (host.statAt(dirFd_, oldName, st) != 0 || st.inode != seen.inode || st.linkCount != 2) {
      removeName(oldName);
      return Result::ChangedMeanwhile;
    }
  } else if (linksRefused(-linked)) {
    static bool told = false;
    if (!told) note = "the file system of " + directory_ + " refuses hard links; archives there are replaced "
                      "without keeping the old one until the directory is on disk";
    told = true;
  } else {
    checked(linked, "cannot keep the old archive");
  }

  crashPoint(3);
  if (dos::stopRequested()) {
    if (kept) removeName(oldName);
    return Result::Stopped;
  }
  if (const int renamed = host.renameAt(dirFd_, newName, dirFd_, name, true); renamed != 0) {
    if (kept) removeName(oldName);
    checked(renamed, "cannot put the new archive in place");
  }
  tempName_.clear();
  crashPoint(4);
  // The rename is on disk once the directory is flushed; until then the old
  // archive stays linked, and the commit's lines stay in the record.
  RecordState& state = recordState(recordPath_);
  WaitingCommit waiting;
  waiting.directory = waitingOn;
  waiting.oldName = oldName;
  waiting.oldKept = kept;
  waiting.oldBytes = seen.size;
  waiting.oldDevice = seen.device;
  waiting.oldInode = seen.inode;
  waiting.renamed = std::chrono::steady_clock::now();
  state.commits.push_back(std::move(waiting));
  state.waitingLines += recordLines_;
  recordLines_.clear();
  // Where no old archive could be kept, the directory is flushed at once.
  if (!kept || directoryFlushDue()) {
    const std::string flushed = flushWaitingCommits();
    if (!flushed.empty()) note = flushed;
  }
  return Result::Replaced;
}

bool NewArchiveFile::sameBytesAs(int fd) const { return sameBytes(fd_.get(), fd); }

void NewArchiveFile::create(const std::string& name) {
  dos::Host& host = dos::host();
  checked(host.syncFile(fd_.get()), "cannot flush the new archive");
  if (unnamed_) {
    // A link never replaces an existing name.
    nameAs(name);
    tempName_.clear();
  } else {
    const std::string exists = "the archive exists; not replaced";
    const std::string cannotName = "cannot name the new archive";
    if (const int renamed = host.renameAt(dirFd_, tempName_, dirFd_, name, false); renamed != 0) {
      if (renamed == -EEXIST) raise(exists);
      if (renamed != -EINVAL && renamed != -ENOSYS) checked(renamed, cannotName);
      const int linked = host.linkAt(dirFd_, tempName_, dirFd_, name);
      if (linked == -EEXIST) raise(exists);
      checked(linked, cannotName);
      removeName(tempName_);
    }
    tempName_.clear();
  }
  checked(host.syncFile(dirFd_), "cannot flush the archive's directory");
}

namespace {

// The record's text; empty when it cannot be opened. A read that fails ends
// the text there: a line cut short is never acted on.
std::string readRecord(const std::string& recordPath) {
  dos::Host& host = dos::host();
  HostFd fd(host.openAt(dos::kCurrentDirectory, recordPath, O_RDONLY | O_NOFOLLOW, 0));
  if (!fd.valid()) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = host.readFile(fd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// What the record's text asks for, name by name, as the files stand now.
std::vector<PendingCommit> pendingCommits(const std::string& text) {
  dos::Host& host = dos::host();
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
    dos::HostStat st;
    if (host.statPath(path, st) != 0 || !st.isRegular) continue;
    if (std::to_string(st.device) != fields[1] || std::to_string(st.inode) != fields[2]) continue;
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
  state.holdsText = text.find_first_not_of('\n') != std::string::npos;
  if (state.holdsText) state.pending = pendingCommits(text);
  return state;
}

int recoverCommits(const std::string& recordPath) {
  dos::Host& host = dos::host();
  const std::string text = readRecord(recordPath);
  if (text.empty()) return 0;

  int settled = 0;
  std::vector<std::string> touched;
  for (const PendingCommit& commit : pendingCommits(text)) {
    // Several old archives of one archive (replaced more than once before a
    // flush): once one is back, the name holds a complete ZIP again, and the
    // others go.
    if (commit.action == PendingCommit::Action::PutBackOld && !isCompleteZip(commit.archive)) {
      if (host.renamePath(commit.path, commit.archive) == 0) ++settled;
    } else if (host.removeFile(commit.path) == 0) {
      ++settled;
    }
    std::string directory, name;
    splitHostPath(commit.path, directory, name);
    if (std::find(touched.begin(), touched.end(), directory) == touched.end()) touched.push_back(directory);
  }
  for (const std::string& directory : touched) {
    HostFd dir(host.openAt(dos::kCurrentDirectory, directory, O_RDONLY | O_DIRECTORY, 0));
    if (dir.valid()) host.syncFile(dir.get());
  }
  // What the record named is settled, or is no longer ours to settle.
  records().erase(recordPath);
  clearRecord(recordPath, true);
  return settled;
}

void closeReplacedArchive(HostFd fd, const FileIdentity& old) {
  // While its commit waits, the old name is linked and the descriptor stays
  // open, so that removing the name is all the removal does.
  for (auto& [path, state] : records()) {
    for (WaitingCommit& commit : state.commits) {
      if (commit.oldDevice == old.device && commit.oldInode == old.inode && !commit.oldFd.valid()) {
        commit.oldFd = std::move(fd);
        return;
      }
    }
  }
  backgroundCloser().close(std::move(fd));
}

void finishCommits() {
  backgroundCloser().finish();
  spareUnnamedFiles().finish();
  for (const auto& [path, state] : records())
    if (state.commits.empty()) clearRecord(path, true);
}

std::size_t commitsWaitingForFlush() {
  std::size_t waiting = 0;
  for (const auto& [path, state] : records()) waiting += state.commits.size();
  return waiting;
}

bool directoryFlushDue() {
  std::size_t commits = 0;
  std::uint64_t bytes = 0;
  auto oldest = std::chrono::steady_clock::time_point::max();
  for (const auto& [path, state] : records()) {
    for (const WaitingCommit& commit : state.commits) {
      ++commits;
      bytes += commit.oldBytes;
      oldest = std::min(oldest, commit.renamed);
    }
  }
  if (commits == 0) return false;
  return commits >= kCommitsPerDirectoryFlush || bytes >= kKeptBytesPerDirectoryFlush ||
         std::chrono::steady_clock::now() - oldest >= kDirectoryFlushInterval;
}

std::string flushWaitingCommits() {
  std::string note;
  for (auto& [path, state] : records()) {
    if (state.commits.empty())
      state.directories.clear();
    else
      flushRecord(path, state, note);
  }
  return note;
}

std::string flushWaitingCommitsWhenDue() { return directoryFlushDue() ? flushWaitingCommits() : std::string(); }

}  // namespace archiver
