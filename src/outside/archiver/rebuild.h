// "pkzip -$ -r -p -z -jhsr -whsr -x@LIST ARCHIVE *.*": a new archive from the
// files of the current directory.
//
// The work drive's label goes first as a volume-label entry (-$); then every
// file that is unchanged since the extraction of this same archive, copied raw
// from the original in its original order (name, method, data, time,
// attributes, extra fields); then every other file, deflated afresh. The
// comment comes byte for byte from standard input (-z). The archive is written
// beside ARCHIVE under a temporary name, flushed to disk and only then given
// the name, which it never takes from an existing file. Nothing is written
// when there is no file, when ARCHIVE exists, or when the extraction of this
// archive was incomplete.
#pragma once

#include <string>
#include <vector>

#include "outside/shell.h"

namespace archiver {

struct RebuildRequest {
  std::string archive;                // DOS path
  std::string exclusionList;          // DOS path of the list after "-x@"; empty for none
  std::vector<std::string> patterns;  // the name patterns to pack ("*.*")
  bool recurse = false;               // -r
  bool storePaths = false;            // -p
  bool storeLabel = false;            // -$
  bool commentFromInput = false;      // -z
};

void rebuildArchive(const RebuildRequest& request, outside::CommandStreams& streams);

// The longest archive comment.
inline constexpr std::size_t kMaxComment = 65535;

// Puts `comment` into the end record of a ZIP file that has none, in place.
// Raises ArchiverError when the file does not end in an end record without a
// comment.
void writeArchiveComment(int fd, const std::string& comment);

}  // namespace archiver
