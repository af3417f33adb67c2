#include "outside/archiver/host_files.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <libdeflate.h>

#include <memory>

#include "dos/host_error.h"
#include "outside/archiver/archiver_error.h"

namespace archiver {

namespace {

// mktime()'s answer for a DOS date and time, without the kept answers.
std::time_t localTimeOf(std::uint16_t dosDate, std::uint16_t dosTime) {
  struct tm tm {};
  tm.tm_year = ((dosDate >> 9) & 0x7f) + 80;
  tm.tm_mon = ((dosDate >> 5) & 0x0f) - 1;
  tm.tm_mday = dosDate & 0x1f;
  tm.tm_hour = (dosTime >> 11) & 0x1f;
  tm.tm_min = (dosTime >> 5) & 0x3f;
  tm.tm_sec = (dosTime & 0x1f) * 2;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The answers for the last dates and times converted, which hold while TZ
// names the same zone: the C library reads the zone again only when TZ
// changes, and the members of one archive mostly share a few times.
class KeptLocalTimes {
 public:
  std::time_t of(std::uint16_t dosDate, std::uint16_t dosTime) {
    checkZone();
    return inZone(dosDate, dosTime);
  }
  // The kept answers go when TZ names another zone than they were made in.
  void checkZone() {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr ? zoneSet_ : (!zoneSet_ || zone_ != tz)) {
      for (Kept& kept : kept_) kept.valid = false;
      zoneSet_ = tz != nullptr;
      zone_ = tz == nullptr ? "" : tz;
    }
  }
  // The answer in the zone checkZone() saw last.
  std::time_t inZone(std::uint16_t dosDate, std::uint16_t dosTime) {
    const std::uint32_t key = (std::uint32_t{dosDate} << 16) | dosTime;
    Kept& kept = kept_[(key ^ (key >> 7) ^ (key >> 16)) % kept_.size()];
    if (!kept.valid || kept.key != key) {
      kept.key = key;
      kept.time = localTimeOf(dosDate, dosTime);
      kept.valid = true;
    }
    return kept.time;
  }

 private:
  struct Kept {
    std::uint32_t key = 0;
    std::time_t time = 0;
    bool valid = false;
  };
  std::array<Kept, 64> kept_{};
  bool zoneSet_ = false;
  std::string zone_;
};

KeptLocalTimes& keptLocalTimes() {
  thread_local KeptLocalTimes kept;
  return kept;
}

}  // namespace

std::time_t dosToUnixTime(std::uint16_t dosDate, std::uint16_t dosTime) {
  return keptLocalTimes().of(dosDate, dosTime);
}

DosTimesInZone::DosTimesInZone() { keptLocalTimes().checkZone(); }

std::time_t DosTimesInZone::operator()(std::uint16_t dosDate, std::uint16_t dosTime) const {
  return keptLocalTimes().inZone(dosDate, dosTime);
}

std::time_t dosToUnixTimeUncached(std::uint16_t dosDate, std::uint16_t dosTime) {
  return localTimeOf(dosDate, dosTime);
}

void unixToDosTime(std::time_t time, std::uint16_t& dosDate, std::uint16_t& dosTime) {
  struct tm tm {};
  if (::localtime_r(&time, &tm) == nullptr || tm.tm_year < 80) {
    dosDate = (1 << 5) | 1;
    dosTime = 0;
    return;
  }
  if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
  dosDate =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  dosTime = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

long checked(long result, std::string_view what) {
  if (result < 0) raise(std::string(what) + ": " + dos::hostErrorText(result));
  return result;
}

std::uint32_t crcOfFile(int fd, std::uint64_t& length) {
  constexpr std::size_t kBuffer = 1 << 16;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBuffer);
  std::uint32_t crc = 0;
  length = 0;
  for (;;) {
    const long n = checked(dos::host().readFile(fd, buffer.get(), kBuffer), "cannot read");
    if (n == 0) break;
    crc = libdeflate_crc32(crc, buffer.get(), static_cast<std::size_t>(n));
    length += static_cast<std::uint64_t>(n);
  }
  return crc;
}

namespace {
constexpr std::size_t kBlock = 1 << 16;
constexpr std::size_t kCopyBlock = 1 << 20;
}  // namespace

bool sameBytes(int a, int b) {
  dos::Host& host = dos::host();
  dos::HostStat sa, sb;
  if (host.statFile(a, sa) != 0 || host.statFile(b, sb) != 0 || sa.size != sb.size) return false;
  const auto x = std::make_unique_for_overwrite<char[]>(kBlock);
  const auto y = std::make_unique_for_overwrite<char[]>(kBlock);
  std::uint64_t offset = 0;
  while (offset < sa.size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sa.size - offset, kBlock));
    const ssize_t gx = host.readAt(a, x.get(), want, static_cast<off_t>(offset));
    const ssize_t gy = host.readAt(b, y.get(), want, static_cast<off_t>(offset));
    if (gx <= 0 || gx != gy || std::memcmp(x.get(), y.get(), static_cast<std::size_t>(gx)) != 0) return false;
    offset += static_cast<std::uint64_t>(gx);
  }
  return true;
}

void copyBytes(int from, int to, const std::string& what) {
  // An archive of the usual few hundred KB goes in one write.
  // (left unfilled: every byte written is one just read)
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBlock);
  off_t offset = 0;
  for (;;) {
    const long n = checked(dos::host().readAt(from, buffer.get(), kCopyBlock, offset), what);
    if (n == 0) break;
    checked(dos::writeAll(to, buffer.get(), static_cast<std::size_t>(n), offset), what);
    offset += n;
  }
}

HostFd openDirectory(int parentFd, const std::string& name) {
  return HostFd(static_cast<int>(checked(dos::host().openAt(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0),
                                         "cannot open directory " + name)));
}

HostFd openDirectoryPath(const std::string& path, const std::string& what) {
  return HostFd(
      static_cast<int>(checked(dos::host().openAt(dos::kCurrentDirectory, path, O_RDONLY | O_DIRECTORY, 0), what)));
}

std::string readWholeFile(const std::string& path, bool noFollow, const std::string& what) {
  HostFd fd(static_cast<int>(
      checked(dos::host().openAt(dos::kCurrentDirectory, path, O_RDONLY | (noFollow ? O_NOFOLLOW : 0), 0),
              "cannot open " + what)));
  std::string text;
  char buffer[4096];
  for (;;) {
    const long n = checked(dos::host().readFile(fd.get(), buffer, sizeof buffer), "cannot read " + what);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

void splitHostPath(const std::string& path, std::string& directory, std::string& name) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    directory.assign(1, '.');
    name = path;
  } else {
    directory.assign(path, 0, slash == 0 ? 1 : slash);
    name.assign(path, slash + 1, std::string::npos);
  }
}

}  // namespace archiver
