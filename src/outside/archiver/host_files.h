// The archivers' own host file handling: descriptors, DOS times, the flush to
// disk and the rename that never replaces.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace archiver {

// Owns a descriptor; closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// A DOS date and time as local time; invalid fields are normalised.
std::time_t dosToUnixTime(std::uint16_t dosDate, std::uint16_t dosTime);
// Local time as a DOS date and time; before 1980 gives 1-1-1980 0:00.
void unixToDosTime(std::time_t time, std::uint16_t& dosDate, std::uint16_t& dosTime);

// The text of the last host error.
std::string hostErrorText();

// Writes all of `data`; raises ArchiverError on a failing write.
void writeAll(int fd, const void* data, std::size_t length, const std::string& what);

// The CRC-32 and length of a regular file reached through `fd`.
std::uint32_t crcOfFile(int fd, std::uint64_t& length);

// Opens a directory (never through a symbolic link); raises ArchiverError.
UniqueFd openDirectory(int parentFd, const std::string& name);

// The directory part and the last level of a host path.
void splitHostPath(const std::string& path, std::string& directory, std::string& name);

}  // namespace archiver
