// The built-in archivers on libzip: "pkunzip -vr ARCHIVE" (the verbose
// listing), "pkunzip -d -$ -jhsr ARCHIVE" (extraction into the current
// directory, with the archive's volume label onto the work drive) and
// "pkzip -$ -r -p -z -jhsr -whsr -x@LIST ARCHIVE *.*" (the rebuild, with the
// comment from standard input and the drive's label).
#pragma once

#include <string>

#include "outside/command_line.h"
#include "outside/shell.h"

namespace archiver {

// Carries out a pkunzip or pkzip line; false when the line is for neither.
bool runArchiver(const outside::CommandLine& line, outside::CommandStreams& streams);

// Whether a host file opens as a complete ZIP archive (every entry readable in
// the central directory, consistent with its local header, and no two
// entries' data overlapping).
bool isCompleteZip(const std::string& hostPath);
// The same for the file open as `fd`, read from its start and left open.
bool isCompleteZipFile(int fd);

// A rebuild writes its archive under a temporary name beginning with this
// beside the archive, and renames it into place once it is on disk.
inline constexpr const char* kRebuildTemporaryPrefix = "~ZS";
// Removes from a host directory the temporary files that a rebuild cut short
// (power loss, kill) left there; nothing else. Returns how many went.
int removeRebuildLeftovers(const std::string& hostDirectory);

// Forgets what the last extraction recorded (tests; the end of a run).
void forgetExtraction();

}  // namespace archiver
