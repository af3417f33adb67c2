#include "outside/archiver/clean_record.h"

#include <fcntl.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "dos/host_error.h"
#include "outside/archiver/dos_paths.h"

namespace archiver {

namespace {

// The first line names the format and the library that wrote the archives:
// another build of libzip may lay an archive out otherwise.
// Bump the number whenever the rebuild's output changes for the same input.
constexpr std::string_view kFormat = "zapsweep clean record 1 libzip ";
constexpr std::string_view kEnd = "end ";

std::string headerLine() { return std::string(kFormat) + zip_libzip_version() + "\n"; }

struct Key {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    return std::hash<std::uint64_t>()(k.device * 0x9e3779b97f4a7c15ull ^ k.inode);
  }
};

struct Entry {
  FileIdentity identity;
  // Where it goes when the record is written: this run's archives first, in
  // the order the run met them, then the rest in the order they were read.
  std::uint64_t rank = 0;
};

constexpr std::uint64_t kThisRun = std::uint64_t{1} << 62;

struct Record {
  bool loaded = false;
  bool changed = false;
  std::string hostPath;  // empty when the work area cannot be named
  std::unordered_map<Key, Entry, KeyHash> entries;
  std::uint64_t nextThisRun = 0;
};

Record& record() {
  static Record r;
  return r;
}

// The whole file, or nothing when it cannot be read: it is only a shortcut.
std::string readRecordFile(const std::string& hostPath) {
  dos::Host& host = dos::host();
  const int fd = host.openAt(dos::kCurrentDirectory, hostPath, O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return {};
  dos::HostFd file(fd);
  dos::HostStat st;
  // A record of more than its limit's worth of lines is not one of ours.
  constexpr std::uint64_t kLargest = kCleanRecordLimit * 128;
  if (host.statFile(fd, st) != 0 || !st.isRegular || st.size > kLargest) return {};
  std::string text(static_cast<std::size_t>(st.size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = host.readFile(fd, text.data() + got, text.size() - got);
    if (n < 0) return {};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == text.size()) return {};  // it grew while read: not the record that was written
  }
  text.resize(got);
  return text;
}

Record& loaded() {
  Record& r = record();
  if (r.loaded) return r;
  r.loaded = true;
  NamedPath path;
  std::string error;
  if (!resolveNamedPath(kCleanRecordFile, path, error)) return r;
  r.hostPath = path.hostPath;
  if (!path.exists) return r;
  std::uint64_t rank = 0;
  for (const FileIdentity& id : parseCleanRecord(readRecordFile(r.hostPath)))
    r.entries[Key{id.device, id.inode}] = Entry{id, rank++};
  return r;
}

void note(const FileIdentity& archive) {
  Record& r = loaded();
  Entry& e = r.entries[Key{archive.device, archive.inode}];
  if (!sameFile(e.identity, archive) || e.rank < kThisRun) r.changed = true;
  e.identity = archive;
  if (e.rank < kThisRun) e.rank = kThisRun + r.nextThisRun++;
}

template <typename Number>
bool readNumber(std::string_view& text, Number& out) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, out);
  if (error != std::errc() || at == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(at - text.data()));
  return true;
}

// "device inode size mtime_s mtime_ns ctime_s ctime_ns", one space apart.
bool parseLine(std::string_view line, FileIdentity& id) {
  id = FileIdentity{};
  auto field = [&line](auto& out, bool first) {
    if (!first) {
      if (line.empty() || line.front() != ' ') return false;
      line.remove_prefix(1);
    }
    return readNumber(line, out);
  };
  auto nanoseconds = [](std::int64_t n) { return n >= 0 && n < 1000000000; };
  return field(id.device, true) && field(id.inode, false) && field(id.size, false) &&
         field(id.mtimeSeconds, false) && field(id.mtimeNanoseconds, false) && field(id.ctimeSeconds, false) &&
         field(id.ctimeNanoseconds, false) && line.empty() && nanoseconds(id.mtimeNanoseconds) &&
         nanoseconds(id.ctimeNanoseconds);
}

}  // namespace

bool cleanRecordInUse() {
  static const bool off = [] {
    const char* value = std::getenv("ZAPSWEEP_CLEAN_RECORD");
    return value != nullptr && std::strcmp(value, "0") == 0;
  }();
  return !off;
}

bool knownUnchanged(const FileIdentity& archive) {
  Record& r = loaded();
  auto it = r.entries.find(Key{archive.device, archive.inode});
  if (it == r.entries.end() || !sameFile(it->second.identity, archive)) return false;
  if (it->second.rank < kThisRun) it->second.rank = kThisRun + r.nextThisRun++;
  return true;
}

void noteUnchanged(const FileIdentity& archive) { note(archive); }

void noteWritten(int fd) {
  dos::HostStat st;
  if (dos::host().statFile(fd, st) != 0 || !st.isRegular) return;
  note(identityOf(st));
}

std::string saveCleanRecord() {
  Record& r = record();
  if (!r.loaded || !r.changed || r.hostPath.empty()) return "";
  std::vector<const Entry*> order;
  order.reserve(r.entries.size());
  for (const auto& [key, entry] : r.entries) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    const bool aNow = a->rank >= kThisRun, bNow = b->rank >= kThisRun;
    if (aNow != bNow) return aNow;
    return a->rank < b->rank;
  });
  if (order.size() > kCleanRecordLimit) order.resize(kCleanRecordLimit);
  std::vector<FileIdentity> archives;
  archives.reserve(order.size());
  for (const Entry* e : order) archives.push_back(e->identity);
  const std::string text = cleanRecordText(archives);

  // Written beside it and renamed over it, so that the record's name always
  // holds a whole record.
  dos::Host& host = dos::host();
  const std::string temporary = r.hostPath + ".new";
  auto failed = [&](long result) {
    host.removeFile(temporary);
    return "cannot save the clean record " + r.hostPath + ": " + dos::hostErrorText(result) +
           "; the next run drafts every archive again";
  };
  const int fd = host.openAt(dos::kCurrentDirectory, temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) return failed(fd);
  {
    dos::HostFd file(fd);
    if (const long written = dos::writeAll(fd, text.data(), text.size()); written < 0) return failed(written);
  }
  if (const int renamed = host.renamePath(temporary, r.hostPath); renamed != 0) return failed(renamed);
  r.changed = false;
  return "";
}

void forgetCleanRecord() { record() = Record{}; }

std::string cleanRecordText(const std::vector<FileIdentity>& archives) {
  std::string text = headerLine();
  for (const FileIdentity& id : archives) {
    text += std::to_string(id.device) + ' ' + std::to_string(id.inode) + ' ' + std::to_string(id.size) + ' ' +
            std::to_string(id.mtimeSeconds) + ' ' + std::to_string(id.mtimeNanoseconds) + ' ' +
            std::to_string(id.ctimeSeconds) + ' ' + std::to_string(id.ctimeNanoseconds) + '\n';
  }
  text += std::string(kEnd) + std::to_string(archives.size()) + "\n";
  return text;
}

std::vector<FileIdentity> parseCleanRecord(std::string_view text) {
  const std::string header = headerLine();
  if (text.substr(0, header.size()) != header) return {};
  text.remove_prefix(header.size());
  std::vector<FileIdentity> archives;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return {};  // cut short
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    if (line.substr(0, kEnd.size()) == kEnd) {
      std::string_view count = line.substr(kEnd.size());
      std::size_t n = 0;
      if (!readNumber(count, n) || !count.empty() || !text.empty() || n != archives.size())
        return {};
      return archives;
    }
    FileIdentity id;
    if (!parseLine(line, id) || archives.size() >= kCleanRecordLimit) return {};
    archives.push_back(id);
  }
  return {};  // no end line
}

}  // namespace archiver
