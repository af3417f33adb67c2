// The archivers' own host file handling: every file operation goes through
// the DOS layer's host seam (dos::host()), so that a test can make any of them
// fail; these are the helpers that turn its results into ArchiverErrors.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "dos/host.h"

namespace archiver {

using dos::HostFd;

// A DOS date and time as local time; invalid fields are normalised as
// mktime() does, in the zone TZ names at the time of the call.
std::time_t dosToUnixTime(std::uint16_t dosDate, std::uint16_t dosTime);
// The same, asking mktime() every time (what the kept answers must agree with).
std::time_t dosToUnixTimeUncached(std::uint16_t dosDate, std::uint16_t dosTime);
// dosToUnixTime() for the many members of one archive: the zone TZ names is
// looked at once, when this is made, and holds for every call after it while
// nothing sets TZ (nothing does during an extraction).
class DosTimesInZone {
 public:
  DosTimesInZone();
  std::time_t operator()(std::uint16_t dosDate, std::uint16_t dosTime) const;
};
// Local time as a DOS date and time; before 1980 gives 1-1-1980 0:00.
void unixToDosTime(std::time_t time, std::uint16_t& dosDate, std::uint16_t& dosTime);

// A host result as it is: raises ArchiverError "<what>: <the host's words>"
// when it is a negative errno.
long checked(long result, std::string_view what);

// The CRC-32 and length of a regular file reached through `fd`.
std::uint32_t crcOfFile(int fd, std::uint64_t& length);

// Whether two open files hold the same bytes (a failing read: they do not).
bool sameBytes(int a, int b);
// Copies the whole of the open file `from` into `to` from its start; raises
// ArchiverError with `what`.
void copyBytes(int from, int to, const std::string& what);

// Opens a directory (never through a symbolic link); raises ArchiverError.
HostFd openDirectory(int parentFd, const std::string& name);
// Opens a host directory by its path; raises ArchiverError with `what`.
HostFd openDirectoryPath(const std::string& path, const std::string& what);

// The whole content of a host file (never through a symbolic link when
// `noFollow`); raises ArchiverError with `what`.
std::string readWholeFile(const std::string& path, bool noFollow, const std::string& what);

// The directory part and the last level of a host path.
void splitHostPath(const std::string& path, std::string& directory, std::string& name);

}  // namespace archiver
