#include "outside/archiver/read_ahead.h"

#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "dos/host.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/member_decoder.h"
#include "outside/archiver/member_names.h"

namespace archiver {

const PreparedMember* PreparedArchive::checkedMember(std::size_t index, const ZipEntry& entry) const {
  if (index >= members.size()) return nullptr;
  const PreparedMember& m = members[index];
  if (!m.checked || m.dataOffset != entry.localHeaderOffset + entry.localHeaderLength ||
      m.compressedSize != entry.compressedSize || m.size != entry.size || m.crc != entry.crc || m.method != entry.method)
    return nullptr;
  return &m;
}

namespace {

// Closes what the helpers kept open: a host of their own, as they read
// through one, since they never touch host().
dos::Host& keptDescriptorCloser() {
  static dos::PosixHost closer;
  return closer;
}

}  // namespace

PreparedArchive::~PreparedArchive() {
  if (kept_.fd >= 0) keptDescriptorCloser().closeFile(kept_.fd);
}

PreparedArchive::Kept PreparedArchive::takeKept() const {
  Kept taken = std::move(kept_);
  kept_ = Kept{};
  return taken;
}

namespace {

// An archive larger than this is left to the extraction.
constexpr std::uint64_t kLargestArchive = 8u << 20;
// The member bytes kept for archives the run has not come to yet.
constexpr std::uint64_t kWaitingBytesBound = 12u << 20;
constexpr std::uint64_t kHeldBytesPerArchive = 4u << 20;
// The bytes of the archives being read at once, by all helpers together.
constexpr std::uint64_t kReadingBytesBound = 12u << 20;
// How many archives ahead of the run each helper may be.
constexpr std::size_t kAheadPerHelper = 2;
constexpr unsigned kMostJobs = 16;
// How many archives' leftovers wait before a helper is woken to let them go
// (each kept archive's bytes are at most kKeptArchiveSize).
constexpr std::size_t kRetiredBeforeWaking = 4;
constexpr unsigned kDefaultJobs = 4;

// What the helpers may read at once: an archive's bytes are admitted before
// they are read and given back once it is decoded.
class ReadingBudget {
 public:
  virtual ~ReadingBudget() = default;
  // False when the helpers are to stop.
  virtual bool admit(std::uint64_t bytes) = 0;
  virtual void giveBack(std::uint64_t bytes) = 0;
};

// Reads one archive whole and decodes every member it can on its own.
std::shared_ptr<PreparedArchive> prepare(dos::Host& host, MemberDecoder& decoder, ReadingBudget& budget,
                                         const ValueTabling& tabling, const std::string& path,
                                         std::uint64_t& heldBytes) {
  auto prepared = std::make_shared<PreparedArchive>();
  heldBytes = 0;
  std::uint64_t admitted = 0;
  struct GiveBack {
    ReadingBudget& budget;
    std::uint64_t& bytes;
    ~GiveBack() {
      if (bytes > 0) budget.giveBack(bytes);
    }
  } giveBack{budget, admitted};
  const int fd = host.openFile(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0);
  if (fd < 0) return prepared;
  std::unique_ptr<unsigned char[]> held;
  std::size_t size = 0;
  {
    dos::HostStat st;
    bool readable = host.statFile(fd, st) == 0 && st.isRegular && st.size <= kLargestArchive;
    if (readable && !budget.admit(st.size)) readable = false;
    if (readable) admitted = st.size;
    if (readable) {
      const FileIdentity identity = identityOf(st);
      size = static_cast<std::size_t>(st.size);
      try {
        held = std::make_unique_for_overwrite<unsigned char[]>(size);
      } catch (const std::bad_alloc&) {
        readable = false;
      }
      std::size_t done = 0;
      while (readable && done < size) {
        const ssize_t n = host.readAt(fd, held.get() + done, size - done, static_cast<off_t>(done));
        if (n <= 0) readable = false;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
      }
      if (readable) prepared->identity = identity;
    }
    if (!readable) {
      host.closeFile(fd);
      return prepared;
    }
  }
  // A small archive's descriptor and bytes wait for the run; a larger one's
  // bytes go once it is decoded.
  struct Keep {
    dos::Host& host;
    int fd;
    std::shared_ptr<PreparedArchive>& prepared;
    std::unique_ptr<unsigned char[]>& bytes;
    std::size_t size;
    std::uint64_t& heldBytes;
    bool viewOpened = false;
    std::unique_ptr<zip_t, ZipDiscard> view;  // goes before the bytes
    std::string viewError;
    bool directoryRead = false;
    ZipDirectory directory;
    ~Keep() {
      if (size <= kKeptArchiveSize) {
        PreparedArchive::Kept kept;
        kept.fd = fd;
        kept.bytes = std::move(bytes);
        kept.viewOpened = viewOpened;
        kept.checkedView = std::move(view);
        kept.checkedViewError = std::move(viewError);
        kept.directoryRead = directoryRead;
        kept.directory = std::move(directory);
        prepared->keep(std::move(kept));
        heldBytes += size;
      } else {
        host.closeFile(fd);
      }
    }
  } keep{host, fd, prepared, held, size, heldBytes, false, {}, {}, false, {}};
  const unsigned char* bytes = held.get();
  ZipDirectory directory;
  try {
    directory = readZipDirectory(-1, size, bytes);
  } catch (const ArchiverError&) {
    return prepared;
  }
  // The run's listing opens libzip's view of a kept archive with its check
  // first: that is done here, on the same bytes.
  if (size <= kKeptArchiveSize) {
    try {
      keep.view.reset(openMemoryView(bytes, size, prepared->identity.mtimeSeconds, true, keep.viewError));
      keep.viewOpened = true;
    } catch (const std::bad_alloc&) {
      // The run opens it itself.
      keep.view.reset();
      keep.viewOpened = false;
    }
  }
  prepared->members.resize(directory.entries.size());
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    const ZipEntry& entry = directory.entries[i];
    PreparedMember& member = prepared->members[i];
    member.dataOffset = entry.localHeaderOffset + entry.localHeaderLength;
    member.compressedSize = entry.compressedSize;
    member.size = entry.size;
    member.crc = entry.crc;
    member.method = entry.method;
    // Only plain stored and deflated files; the rest is the extraction's.
    if (entryKind(entry) != EntryKind::File || entry.encrypted() || (entry.method != 0 && entry.method != 8) ||
        entry.size > expansionLimit(entry))
      continue;
    // However small its members, an archive has only so many bytes kept.
    const bool keep = entry.size <= kPreparedMemberSize && heldBytes + entry.size <= kHeldBytesPerArchive;
    std::string out;
    try {
      decoder.decodeInto(bytes, size, entry, keep ? &out : nullptr);
    } catch (const ArchiverError&) {
      continue;
    } catch (const std::bad_alloc&) {
      continue;
    }
    member.checked = true;
    if (keep) {
      member.held = true;
      member.bytes = std::move(out);
      heldBytes += member.bytes.size();
      if (tabling.values > 0 && member.compressedSize < tabling.belowStoredSize) {
        try {
          member.values = textio::tableValues(member.bytes, tabling.values, tabling.limit);
          heldBytes += member.values.bytesHeld();
        } catch (const std::bad_alloc&) {
          // The run reads the values itself.
          member.values = {};
        }
      }
    }
  }
  // The run reads the same directory of the same bytes: it takes this one.
  if (keep.viewOpened) {
    keep.directory = std::move(directory);
    keep.directoryRead = true;
  }
  return prepared;
}

class ReadAhead : public ReadingBudget {
 public:
  ReadAhead(std::vector<std::string> paths, unsigned helpers, ValueTabling tabling)
      : window_(kAheadPerHelper * helpers), tabling_(tabling) {
    tasks_.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) tasks_[i].path = std::move(paths[i]);
    // The stop signals are the run's thread's to take.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
      for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer helpers, or none: the extraction does the rest itself.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~ReadAhead() override { stop(); }

  bool admit(std::uint64_t bytes) override {
    std::unique_lock<std::mutex> lock(mutex_);
    budget_.wait(lock, [&] { return stop_ || readingBytes_ == 0 || readingBytes_ + bytes <= kReadingBytesBound; });
    if (stop_) return false;
    readingBytes_ += bytes;
    return true;
  }
  void giveBack(std::uint64_t bytes) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      readingBytes_ -= bytes;
    }
    budget_.notify_all();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    budget_.notify_all();
    work_.notify_all();
    done_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    retired_.clear();
  }

  // Hands `leftovers` to a helper to let go of, unless none runs (they are
  // then left with the caller). A helper is woken for them once a few wait:
  // until then the first helper woken for work lets them go.
  void retire(std::shared_ptr<void>& leftovers) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (threads_.empty() || stop_) return;
      retired_.push_back(std::move(leftovers));
      wake = retired_.size() >= kRetiredBeforeWaking;
    }
    if (wake) work_.notify_one();
  }

  std::shared_ptr<const PreparedArchive> take(const std::string& path, const FileIdentity& identity) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (threads_.empty()) return nullptr;
    std::size_t found = cursor_;
    while (found < tasks_.size() && tasks_[found].path != path) ++found;
    if (found == tasks_.size()) return nullptr;
    // The archives before it were passed by.
    for (; cursor_ < found; ++cursor_) release(tasks_[cursor_]);
    next_ = std::max(next_, found);
    if (!tasks_[found].done) {
      // Not started yet: a helper starts it now.
      if (next_ == found && canWork()) work_.notify_one();
      awaited_ = found;
      done_.wait(lock, [&] { return stop_ || tasks_[found].done; });
      awaited_ = kNone;
    }
    std::shared_ptr<const PreparedArchive> prepared = tasks_[found].result;
    release(tasks_[found]);
    cursor_ = found + 1;
    const bool more = worthWaking();
    lock.unlock();
    if (more) work_.notify_one();
    if (!prepared || !sameFile(prepared->identity, identity)) return nullptr;
    return prepared;
  }

 private:
  struct Task {
    std::string path;
    bool done = false;
    std::shared_ptr<PreparedArchive> result;
    std::uint64_t heldBytes = 0;
  };

  void release(Task& task) {
    if (task.done) waitingBytes_ -= task.heldBytes;
    task.heldBytes = 0;
    task.result.reset();
  }

  void work() {
    dos::PosixHost host;
    MemberDecoder decoder;
    for (;;) {
      std::size_t k = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [&] { return stop_ || canWork() || !retired_.empty(); });
        if (stop_) return;
        if (!retired_.empty()) {
          // Let go outside the lock, then look for work again.
          std::vector<std::shared_ptr<void>> leftovers;
          leftovers.swap(retired_);
          lock.unlock();
          leftovers.clear();
          continue;
        }
        k = next_++;
        // Another helper takes the next ones, if enough wait to be taken.
        if (worthWaking()) work_.notify_one();
      }
      std::uint64_t held = 0;
      std::shared_ptr<PreparedArchive> prepared;
      try {
        prepared = prepare(host, decoder, *this, tabling_, tasks_[k].path, held);
      } catch (...) {
        // Whatever went wrong here is not a failure of the run: the archive
        // is left to the extraction, which meets it again and reports it.
        prepared.reset();
        held = 0;
      }
      bool awaited = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        awaited = awaited_ == k;
        Task& task = tasks_[k];
        task.done = true;
        // One the run has passed by is not kept.
        if (k >= cursor_) {
          task.result = std::move(prepared);
          task.heldBytes = held;
          waitingBytes_ += held;
        }
      }
      if (awaited) done_.notify_one();
    }
  }

  // Whether a helper may take the next archive (under the lock).
  bool canWork() const {
    return next_ < tasks_.size() && next_ < cursor_ + window_ && waitingBytes_ < kWaitingBytesBound;
  }

  // Whether a waiting helper is worth waking (under the lock): a helper that
  // finishes an archive takes the next one without waiting, so one more is
  // woken only for a few archives at once, or for the last ones.
  bool worthWaking() const {
    if (!canWork()) return false;
    const std::size_t takeable = std::min(tasks_.size(), cursor_ + window_) - next_;
    return takeable >= kWakeFor || next_ + takeable == tasks_.size();
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kWakeFor = 3;

  // Each wait has its own condition, woken only when what it waits for may
  // have come: helpers for an archive to take (one at a time, each handing on
  // to the next), the run for the archive it waits for, a reading for room
  // in the bound.
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::condition_variable budget_;
  std::size_t awaited_ = kNone;  // the archive the run waits for
  std::vector<Task> tasks_;  // never resized once the helpers run
  std::size_t next_ = 0;     // the next archive a helper takes
  std::size_t cursor_ = 0;   // the first archive the run has not taken
  std::uint64_t waitingBytes_ = 0;
  std::uint64_t readingBytes_ = 0;
  bool stop_ = false;
  std::size_t window_;
  const ValueTabling tabling_;
  std::vector<std::thread> threads_;
  // What the run is done with and a helper lets go of.
  std::vector<std::shared_ptr<void>> retired_;
};

std::unique_ptr<ReadAhead>& readAhead() {
  static std::unique_ptr<ReadAhead> instance;
  return instance;
}

}  // namespace

void startReadAhead(std::vector<std::string> hostPaths, unsigned jobs, ValueTabling tabling) {
  if (readAhead() || jobs < 2 || hostPaths.empty()) return;
  readAhead() = std::make_unique<ReadAhead>(std::move(hostPaths), std::min(jobs, kMostJobs) - 1, tabling);
}

std::shared_ptr<const PreparedArchive> preparedArchive(const std::string& hostPath, const FileIdentity& identity) {
  return readAhead() ? readAhead()->take(hostPath, identity) : nullptr;
}

void letHelpersRelease(std::shared_ptr<void> leftovers) {
  if (readAhead()) readAhead()->retire(leftovers);
  // Without helpers it goes here, now.
  leftovers.reset();
}

void stopReadAhead() {
  if (readAhead()) readAhead()->stop();
  readAhead().reset();
}

unsigned readAheadJobs() {
  if (const char* text = std::getenv("ZAPSWEEP_JOBS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end == '\0' && value >= 1) return static_cast<unsigned>(std::min<unsigned long>(value, kMostJobs));
  }
  // Asked once: the count is read from the system on every asking.
  static const unsigned cores = std::thread::hardware_concurrency();
  return std::max(1u, std::min(cores, kDefaultJobs));
}

}  // namespace archiver
