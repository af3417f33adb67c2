// "pkzip -$ -r -p -z -jhsr -whsr -x@LIST ARCHIVE *.*": a new archive from the
// files of the current directory.
//
// The work drive's label goes first as a volume-label entry (-$); then every
// file that is unchanged since the extraction of this same archive, copied raw
// from the original in its original order (name, method, data, time,
// attributes, extra fields); then every other file, deflated afresh. The
// comment comes byte for byte from standard input (-z); a label that the
// original carried keeps the original's entry, time included. The archive is
// written into a file of its own beside ARCHIVE and flushed before it takes
// the name (see commit.h). An existing ARCHIVE is replaced only when it is the
// very file whose extraction into the current directory was complete, and
// only when the new bytes differ from it; nothing is written when there is no
// file to archive or the extraction of this archive was incomplete.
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

// What the last rebuild did, for the program that ran it.
struct RebuildOutcome {
  enum class Kind {
    None,              // no rebuild ran
    Written,           // a new archive where none stood
    Replaced,          // the archive extracted before was replaced by the new one
    Unchanged,         // the new archive would be byte for byte the old: nothing written
    Stopped,           // a stop signal came before the replace: the archive is as found
    ChangedMeanwhile,  // the archive changed after it was read: left as it is
    NotWritten,        // refused or failed (`reason`): nothing written
    WouldReplace,      // a trial: the archive would be replaced
  };
  Kind kind = Kind::None;
  std::string archivePath;  // full DOS path
  std::string reason;
  std::string note;  // something the sysop should hear of once
};
const RebuildOutcome& lastRebuild();

// A trial (the program's dry run): every rebuild writes its archive into a
// scratch file of the work area, compares it with the archive and throws it
// away; no archive is ever written.
void setTrialRebuilds(bool trial);
void forgetRebuild();

// The name in the work area of the draft that a rebuild makes before it
// writes to the archive's drive (when the scratch area is in memory); gone
// again as soon as it is open.
inline constexpr const char* kDraftFileName = "zaprebld.tmp";

// The longest archive comment.
inline constexpr std::size_t kMaxComment = 65535;

// Puts `comment` into the end record of a ZIP file that has none, in place.
// Raises ArchiverError when the file does not end in an end record without a
// comment.
void writeArchiveComment(int fd, const std::string& comment);

}  // namespace archiver
