#include "outside/archiver/host_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <libdeflate.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "outside/archiver/archiver_error.h"

namespace archiver {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::time_t dosToUnixTime(std::uint16_t dosDate, std::uint16_t dosTime) {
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

std::string hostErrorText() { return std::strerror(errno); }

void writeAll(int fd, const void* data, std::size_t length, const std::string& what) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) raise("cannot write " + what + ": " + (n < 0 ? hostErrorText() : "no space"));
    p += n;
    length -= static_cast<std::size_t>(n);
  }
}

std::uint32_t crcOfFile(int fd, std::uint64_t& length) {
  std::vector<unsigned char> buffer(1 << 16);
  std::uint32_t crc = 0;
  length = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise("cannot read: " + hostErrorText());
    if (n == 0) break;
    crc = libdeflate_crc32(crc, buffer.data(), static_cast<std::size_t>(n));
    length += static_cast<std::uint64_t>(n);
  }
  return crc;
}

UniqueFd openDirectory(int parentFd, const std::string& name) {
  int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) raise("cannot open directory " + name + ": " + hostErrorText());
  return UniqueFd(fd);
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
