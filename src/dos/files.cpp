#include "dos/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <vector>

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/host.h"
#include "dos/host_error.h"

namespace dos {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Append looks for an end-of-file mark (character 26) in this many last bytes.
constexpr std::size_t kEndMarkWindow = 128;
constexpr char kEndMark = 26;

// The buffers of files closed, for the next files opened: a file is opened
// and closed many times an archive, and a block this size given back to the
// allocator each time makes it sort all its small blocks again.
class SpareBuffers {
 public:
  SpareBuffers() { rooms_.reserve(kKept); }
  std::unique_ptr<char[]> take() {
    if (spare_.empty()) return std::unique_ptr<char[]>(new char[kBufferSize]);
    std::unique_ptr<char[]> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }
  void giveBack(std::unique_ptr<char[]> buffer) {
    if (buffer && spare_.size() < kKept) spare_.push_back(std::move(buffer));
  }
  // The same for the texts of their host paths, emptied but for their room.
  std::string takeText() {
    if (texts_.empty()) return {};
    std::string text = std::move(texts_.back());
    texts_.pop_back();
    return text;
  }
  void giveBack(std::string&& text) {
    if (texts_.size() >= kKept) return;
    text.clear();
    texts_.push_back(std::move(text));
  }
  // The same for the room of the open files themselves, all of one size;
  // giving back never allocates.
  void* takeRoom(std::size_t size) {
    if (size != roomSize_ || rooms_.empty()) return ::operator new(size);
    void* room = rooms_.back();
    rooms_.pop_back();
    return room;
  }
  void giveBackRoom(void* room, std::size_t size) noexcept {
    if (roomSize_ == 0) roomSize_ = size;
    if (size == roomSize_ && rooms_.size() < kKept) {
      rooms_.push_back(room);
      return;
    }
    ::operator delete(room);
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::vector<std::unique_ptr<char[]>> spare_;
  std::vector<std::string> texts_;
  std::size_t roomSize_ = 0;
  std::vector<void*> rooms_;
};

// Never destroyed: the table of open files is destroyed after it at exit, and
// a file still open then gives its buffer back to it.
SpareBuffers& spareBuffers() {
  static auto* spare = new SpareBuffers;
  return *spare;
}

// One open file. Reading: bytes()[pos, len) is what was read ahead, in the
// buffer or where the host lent it. Writing: buffer[0, len) is what waits to
// go to the host.
struct OpenFile {
  OpenFile() = default;
  ~OpenFile() {
    spareBuffers().giveBack(std::move(buffer));
    spareBuffers().giveBack(std::move(hostPath));
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  static void* operator new(std::size_t size) { return spareBuffers().takeRoom(size); }
  static void operator delete(void* room, std::size_t size) { spareBuffers().giveBackRoom(room, size); }

  int fd = -1;
  OpenMode mode = OpenMode::Input;
  std::string hostPath = spareBuffers().takeText();
  std::unique_ptr<char[]> buffer = spareBuffers().take();
  std::size_t pos = 0;
  std::size_t len = 0;
  bool atEnd = false;
  bool failed = false;
  bool writeThrough = false;  // every write goes to the host at once
  // Reading: the bytes the host lent (see Host::lendFile), and what keeps them.
  const char* lent = nullptr;
  std::shared_ptr<const FileContent> lender;
  // The lender's table of values, where `lent` lies in its bytes, this far
  // into them.
  const textio::ValueTable* valueTable = nullptr;
  std::uint64_t lentFrom = 0;
  bool copies = false;  // the host does not lend this file's bytes

  const char* bytes() const { return lent != nullptr ? lent : buffer.get(); }
};

std::array<std::unique_ptr<OpenFile>, kMaxFileNumber + 1> table;

bool isReading(OpenMode mode) { return mode == OpenMode::Input || mode == OpenMode::Binary; }


// Sends the write buffer to the host. What failed to go is dropped, so that a
// failing write is reported once and not again by every later write or close.
long flushBuffer(OpenFile& f) {
  if (isReading(f.mode) || f.len == 0) return 0;
  long r = writeAll(f.fd, f.buffer.get(), f.len);
  f.len = 0;
  return r;
}

void flushOrFail(OpenFile& f) {
  long r = flushBuffer(f);
  if (r < 0) failFromHost(r, HostTarget::File, f.hostPath);
}

// Flushes and closes; 0 or the first negative errno.
long finish(OpenFile& f) {
  long r = flushBuffer(f);
  long c = host().closeFile(f.fd);
  f.fd = -1;
  return r < 0 ? r : c;
}

// Reads the next block; false at the end of the file or after a failed read.
bool fill(OpenFile& f) {
  if (f.atEnd || f.failed) return false;
  f.lent = nullptr;
  f.lender.reset();
  f.valueTable = nullptr;
  ssize_t n = f.copies ? -ENOSYS : host().lendFile(f.fd, kBufferSize, f.lent, f.lender);
  if (n == -ENOSYS) {
    f.copies = true;
    n = host().readFile(f.fd, f.buffer.get(), kBufferSize);
  }
  if (n < 0) {
    f.failed = true;
    failFromHost(n, HostTarget::File, f.hostPath);
  }
  if (const textio::ValueTable* table = f.lender != nullptr && f.lent != nullptr ? f.lender->valueTable() : nullptr) {
    // Lent from the content's own bytes, as the host says; anything else is
    // read as it comes.
    const std::string_view whole = f.lender->bytesInMemory();
    const auto at = reinterpret_cast<std::uintptr_t>(f.lent);
    const auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
    if (whole.data() != nullptr && at >= begin && at - begin + static_cast<std::size_t>(n) <= whole.size()) {
      f.valueTable = table;
      f.lentFrom = at - begin;
    }
  }
  f.pos = 0;
  f.len = static_cast<std::size_t>(n);
  if (n == 0) {
    f.atEnd = true;
    return false;
  }
  return true;
}

// Puts the write position of an appended file after its last byte, or on the
// first character 26 among its last 128 bytes; what followed that mark is cut.
void positionForAppend(OpenFile& f) {
  off_t size = host().seekFile(f.fd, 0, SEEK_END);
  if (size < 0) failFromHost(size, HostTarget::File, f.hostPath);
  if (size == 0) return;
  std::size_t window = std::min<std::size_t>(kEndMarkWindow, static_cast<std::size_t>(size));
  off_t windowStart = size - static_cast<off_t>(window);
  off_t r = host().seekFile(f.fd, windowStart, SEEK_SET);
  if (r < 0) failFromHost(r, HostTarget::File, f.hostPath);
  char tail[kEndMarkWindow];
  std::size_t got = 0;
  while (got < window) {
    ssize_t n = host().readFile(f.fd, tail + got, window - got);
    if (n < 0) failFromHost(n, HostTarget::File, f.hostPath);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const char* mark = static_cast<const char*>(std::memchr(tail, kEndMark, got));
  off_t position = mark != nullptr ? windowStart + (mark - tail) : size;
  if (position < size) {
    long t = host().truncateFile(f.fd, position);
    if (t < 0) failFromHost(t, HostTarget::File, f.hostPath);
  }
  r = host().seekFile(f.fd, position, SEEK_SET);
  if (r < 0) failFromHost(r, HostTarget::File, f.hostPath);
}

// Opens the host file of a DOS name resolved a moment ago in a mode, with the
// DOS refusals.
std::unique_ptr<OpenFile> openResolved(const ResolvedPath& path, const std::string& dosPath, OpenMode mode) {
  if (path.exists && (path.isDirectory || path.isSymlink)) fail(FailureKind::PathFileAccessError, dosPath);
  int flags = O_NOFOLLOW;
  switch (mode) {
    case OpenMode::Input:
    case OpenMode::Binary:
      if (!path.exists) fail(FailureKind::FileNotFound, dosPath);
      flags |= O_RDONLY;
      break;
    case OpenMode::Output:
      if (path.exists && !path.writable) fail(FailureKind::PathFileAccessError, dosPath);
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::Append:
      if (path.exists && !path.writable) fail(FailureKind::PathFileAccessError, dosPath);
      flags |= O_RDWR | O_CREAT;
      break;
  }
  auto f = std::make_unique<OpenFile>();
  f->mode = mode;
  f->hostPath = path.hostPath;
  int fd = host().openFile(path.hostPath, flags, 0666);
  if (fd < 0) failFromHost(fd, HostTarget::File, path.hostPath);
  f->fd = fd;
  if (mode == OpenMode::Append) {
    // The positioning raises its failure after the descriptor is released.
    struct CloseOnFailure {
      OpenFile* file;
      ~CloseOnFailure() {
        if (file != nullptr) host().closeFile(file->fd);
      }
    } guard{f.get()};
    positionForAppend(*f);
    guard.file = nullptr;
  }
  return f;
}

// Opens the host file for a DOS name in a mode, with the DOS refusals.
std::unique_ptr<OpenFile> openHost(const std::string& dosPath, OpenMode mode) {
  if (dosPath.empty()) fail(FailureKind::BadFileNameOrNumber, "empty file name");
  return openResolved(resolveInPlace(dosPath), dosPath, mode);
}

// ---- small files read again ----------------------------------------------------
//
// The sysop's small files are read for every archive (the banner, the house
// advert). Their bytes are kept with the host's look at the file they came
// from, and used again only while a new look at the name shows the very same
// file unchanged: the same identity, size, and modification and status-change
// times to the nanosecond. A file whose status changed less than two seconds
// before the look that preceded the reading is not kept, since a later change
// within the same tick of the file system's clock could leave its times as
// they were. What the scratch area holds in memory is never kept here.

constexpr std::size_t kMostKeptBytes = 64 * 1024;
constexpr std::size_t kMostKeptFiles = 8;
constexpr std::int64_t kSettledNanoseconds = 2'000'000'000;

struct KeptBytes {
  HostStat stat;
  std::string bytes;
};

struct KeptFiles {
  std::uint64_t generation = 0;
  std::map<std::string, KeptBytes> byHostPath;
};

KeptFiles& keptFiles() {
  static KeptFiles kept;
  return kept;
}

bool sameLook(const HostStat& a, const HostStat& b) {
  return a.isRegular && b.isRegular && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime == b.mtime && a.mtimeNanoseconds == b.mtimeNanoseconds && a.ctime == b.ctime &&
         a.ctimeNanoseconds == b.ctimeNanoseconds;
}

// The bytes kept of a resolved file, or nullptr.
const std::string* keptBytesOf(const ResolvedPath& path) {
  KeptFiles& kept = keptFiles();
  if (kept.generation != hostGeneration() || !path.exists) return nullptr;
  auto it = kept.byHostPath.find(path.hostPath);
  if (it == kept.byHostPath.end()) return nullptr;
  if (!sameLook(it->second.stat, path.stat)) {
    kept.byHostPath.erase(it);
    return nullptr;
  }
  return &it->second.bytes;
}

// Keeps the bytes read whole from a file resolved just before, when they may
// be used again.
void keepBytes(const ResolvedPath& path, const std::string& bytes) {
  const HostStat& st = path.stat;
  if (!path.exists || !st.isRegular || (st.device == 0 && st.inode == 0) || bytes.size() != st.size ||
      bytes.size() > kMostKeptBytes)
    return;
  const std::int64_t changed = st.ctime * 1'000'000'000 + st.ctimeNanoseconds;
  if (path.lookedAt - changed < kSettledNanoseconds || heldInMemory(path)) return;
  KeptFiles& kept = keptFiles();
  if (kept.generation != hostGeneration()) {
    kept.byHostPath.clear();
    kept.generation = hostGeneration();
  }
  if (kept.byHostPath.size() >= kMostKeptFiles) kept.byHostPath.clear();
  kept.byHostPath[path.hostPath] = KeptBytes{st, bytes};
}

OpenFile& openEntry(int number) {
  if (number < 1 || number > kMaxFileNumber || !table[number])
    fail(FailureKind::BadFileNameOrNumber, "file #" + std::to_string(number));
  return *table[number];
}

OpenFile& forReading(int number) {
  OpenFile& f = openEntry(number);
  if (!isReading(f.mode)) fail(FailureKind::BadFileMode, "file #" + std::to_string(number));
  return f;
}

OpenFile& forWriting(int number) {
  OpenFile& f = openEntry(number);
  if (isReading(f.mode)) fail(FailureKind::BadFileMode, "file #" + std::to_string(number));
  return f;
}

std::size_t readInto(OpenFile& f, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (f.pos < f.len) {
      std::size_t n = std::min(size - done, f.len - f.pos);
      std::memcpy(buffer + done, f.bytes() + f.pos, n);
      f.pos += n;
      done += n;
      continue;
    }
    if (f.atEnd || f.failed) break;
    if (size - done >= kBufferSize) {
      // Large reads go straight into the caller's buffer.
      ssize_t n = host().readFile(f.fd, buffer + done, size - done);
      if (n < 0) {
        f.failed = true;
        failFromHost(n, HostTarget::File, f.hostPath);
      }
      if (n == 0) {
        f.atEnd = true;
        break;
      }
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (!fill(f)) break;
  }
  return done;
}

void writeInto(OpenFile& f, std::string_view bytes) {
  if (f.len + bytes.size() > kBufferSize) flushOrFail(f);
  if (bytes.size() >= kBufferSize || f.writeThrough) {
    long r = writeAll(f.fd, bytes.data(), bytes.size());
    if (r < 0) failFromHost(r, HostTarget::File, f.hostPath);
    return;
  }
  std::memcpy(f.buffer.get() + f.len, bytes.data(), bytes.size());
  f.len += bytes.size();
}

}  // namespace

void openFile(int number, const std::string& dosPath, OpenMode mode) {
  if (number < 1 || number > kMaxFileNumber)
    fail(FailureKind::BadFileNameOrNumber, "file #" + std::to_string(number));
  if (table[number]) fail(FailureKind::FileAlreadyOpen, "file #" + std::to_string(number));
  table[number] = openHost(dosPath, mode);
}

void closeFile(int number) {
  if (number < 1 || number > kMaxFileNumber || !table[number]) return;
  std::unique_ptr<OpenFile> f = std::move(table[number]);
  long r = finish(*f);
  if (r < 0) failFromHost(r, HostTarget::File, f->hostPath);
}

void closeAllFiles() {
  long firstError = 0;
  std::string firstPath;
  for (int number = 1; number <= kMaxFileNumber; ++number) {
    if (!table[number]) continue;
    std::unique_ptr<OpenFile> f = std::move(table[number]);
    long r = finish(*f);
    if (r < 0 && firstError == 0) {
      firstError = r;
      firstPath = f->hostPath;
    }
  }
  if (firstError < 0) failFromHost(firstError, HostTarget::File, firstPath);
}

bool isOpen(int number) { return number >= 1 && number <= kMaxFileNumber && table[number] != nullptr; }

OpenMode modeOf(int number) { return openEntry(number).mode; }

namespace {

// The next byte of a file open for reading, not taken; -1 at its end.
int nextByte(OpenFile& f) {
  if (f.pos >= f.len && !fill(f)) return -1;
  return static_cast<unsigned char>(f.bytes()[f.pos]);
}

}  // namespace

int peekByte(int number) { return nextByte(forReading(number)); }

std::optional<int> peekByteIfReading(int number) {
  OpenFile& f = openEntry(number);
  if (!isReading(f.mode)) return std::nullopt;
  return nextByte(f);
}

int peekByteForLoop(int number) {
  if (number < 1 || number > kMaxFileNumber) return kNotReadable;
  OpenFile* f = table[number].get();
  if (f == nullptr || f->failed) return kNotReadable;
  if (!isReading(f->mode)) return kOpenForWriting;
  return nextByte(*f);
}

int readByte(int number) {
  OpenFile& f = forReading(number);
  if (f.pos >= f.len && !fill(f)) return -1;
  return static_cast<unsigned char>(f.bytes()[f.pos++]);
}

ReadWindow peekWindow(int number) {
  OpenFile& f = forReading(number);
  if (f.pos >= f.len && !fill(f)) return {};
  return {reinterpret_cast<const unsigned char*>(f.bytes()) + f.pos, f.len - f.pos};
}

bool takeLentValue(int number, LentValueFinder find, void* context) {
  if (number < 1 || number > kMaxFileNumber) return false;
  OpenFile* f = table[number].get();
  if (f == nullptr || f->mode != OpenMode::Input) return false;
  if (f->pos >= f->len && !fill(*f)) return false;
  if (f->valueTable == nullptr) return false;
  const std::size_t available = f->len - f->pos;
  const std::size_t length = find(*f->valueTable, f->lentFrom + f->pos, available, context);
  if (length == 0) return false;
  f->pos += std::min(length, available);
  return true;
}

void takeBytes(int number, std::size_t count) noexcept {
  // Never fails: a reader hands back what it took as it goes away, also
  // while a failure passes.
  if (number < 1 || number > kMaxFileNumber || !table[number] || !isReading(table[number]->mode)) return;
  OpenFile& f = *table[number];
  f.pos += std::min(count, f.len - f.pos);
}

std::size_t readBytes(int number, char* buffer, std::size_t size) {
  return readInto(forReading(number), buffer, size);
}

void writeBytes(int number, std::string_view bytes) { writeInto(forWriting(number), bytes); }

void writeThrough(int number) {
  OpenFile& f = forWriting(number);
  flushOrFail(f);
  f.writeThrough = true;
}

void syncFile(int number) {
  OpenFile& f = openEntry(number);
  flushOrFail(f);
  long r = host().syncFile(f.fd);
  if (r < 0) failFromHost(r, HostTarget::File, f.hostPath);
}

bool readFailed(int number) { return isOpen(number) && table[number]->failed; }

std::string readWholeFile(const std::string& dosPath) {
  if (dosPath.empty()) fail(FailureKind::BadFileNameOrNumber, "empty file name");
  const ResolvedPath& path = resolveInPlace(dosPath);
  if (const std::string* kept = keptBytesOf(path)) return *kept;
  std::unique_ptr<OpenFile> f = openResolved(path, dosPath, OpenMode::Binary);
  std::string bytes;
  for (;;) {
    ssize_t n = host().readFile(f->fd, f->buffer.get(), kBufferSize);
    if (n < 0) {
      host().closeFile(f->fd);
      failFromHost(n, HostTarget::File, f->hostPath);
    }
    if (n == 0) break;
    bytes.append(f->buffer.get(), static_cast<std::size_t>(n));
  }
  long r = host().closeFile(f->fd);
  if (r < 0) failFromHost(r, HostTarget::File, f->hostPath);
  keepBytes(path, bytes);
  return bytes;
}

void readFileInBlocks(const std::string& dosPath, const std::function<bool(std::string_view)>& block) {
  std::unique_ptr<OpenFile> f = openHost(dosPath, OpenMode::Binary);
  for (;;) {
    ssize_t n = host().readFile(f->fd, f->buffer.get(), kBufferSize);
    if (n < 0) {
      host().closeFile(f->fd);
      failFromHost(n, HostTarget::File, f->hostPath);
    }
    if (n == 0 || !block(std::string_view(f->buffer.get(), static_cast<std::size_t>(n)))) break;
  }
  long r = host().closeFile(f->fd);
  if (r < 0) failFromHost(r, HostTarget::File, f->hostPath);
}

void writeWholeFile(const std::string& dosPath, std::string_view bytes, bool append) {
  if (dosPath.empty()) fail(FailureKind::BadFileNameOrNumber, "empty file name");
  writeWholeFile(resolveInPlace(dosPath), dosPath, bytes, append);
}

void writeWholeFile(const ResolvedPath& path, const std::string& dosPath, std::string_view bytes, bool append) {
  std::unique_ptr<OpenFile> f = openResolved(path, dosPath, append ? OpenMode::Append : OpenMode::Output);
  long r = writeAll(f->fd, bytes.data(), bytes.size());
  long c = host().closeFile(f->fd);
  if (r < 0) failFromHost(r, HostTarget::File, f->hostPath);
  if (c < 0) failFromHost(c, HostTarget::File, f->hostPath);
}

void copyFile(const std::string& fromDosPath, const std::string& toDosPath) {
  const ResolvedPath source = resolvePath(fromDosPath);
  if (!source.exists || source.isDirectory) fail(FailureKind::FileNotFound, fromDosPath);
  if (toDosPath.empty()) fail(FailureKind::BadFileNameOrNumber, "empty file name");
  copyFile(source, fromDosPath, resolvePath(toDosPath), toDosPath);
}

void copyFile(const ResolvedPath& source, const std::string& fromDosPath, const ResolvedPath& target,
              const std::string& toDosPath) {
  if (!source.exists || source.isDirectory) fail(FailureKind::FileNotFound, fromDosPath);
  // Opening the target for writing would empty the source.
  if (target.hostPath == source.hostPath) fail(FailureKind::PathFileAccessError, "copy onto itself: " + fromDosPath);
  long error = 0;
  std::unique_ptr<OpenFile> out;
  if (const std::string* kept = keptBytesOf(source)) {
    out = openResolved(target, toDosPath, OpenMode::Output);
    error = writeAll(out->fd, kept->data(), kept->size());
  } else {
    std::unique_ptr<OpenFile> in = openResolved(source, fromDosPath, OpenMode::Binary);
    struct CloseInput {
      OpenFile* file;
      ~CloseInput() { host().closeFile(file->fd); }
    } closeInput{in.get()};
    out = openResolved(target, toDosPath, OpenMode::Output);
    // A small source is kept whole as it goes by.
    std::string whole;
    bool keep = source.stat.size <= kMostKeptBytes;
    for (;;) {
      ssize_t n = host().readFile(in->fd, in->buffer.get(), kBufferSize);
      if (n <= 0) {
        error = n;
        break;
      }
      if (keep) keep = whole.size() + static_cast<std::size_t>(n) <= kMostKeptBytes;
      if (keep) whole.append(in->buffer.get(), static_cast<std::size_t>(n));
      error = writeAll(out->fd, in->buffer.get(), static_cast<std::size_t>(n));
      if (error < 0) break;
    }
    if (error == 0 && keep) keepBytes(source, whole);
  }
  long c = host().closeFile(out->fd);
  if (error == 0) error = c;
  if (error < 0) {
    // A part copy is no copy.
    host().removeFile(out->hostPath);
    failFromHost(error, HostTarget::File, out->hostPath);
  }
  host().setModificationTime(out->hostPath, source.mtime);
}

}  // namespace dos
