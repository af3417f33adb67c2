// Which entries of the target directory the run takes apart and rebuilds: a
// regular file of its own (no link, one hard link), under a name that DOS and
// the archive name list can hold and that no other entry shares without
// regard to case. Anything else named like an archive is left as it was, and
// one line on standard error names it and says why (run/report.h).
#pragma once

#include <string>

namespace run {

// Run once the target directory is listed into the archive name list: reports
// every entry named like an archive ("*.ZIP", any case) that the list does not
// hold. Reads the list as file 1 and closes it again. Nothing is reported when
// the list cannot be read to its end.
void reportUnlistedArchives();

// The check of the archive in hand, before anything opens it. When the archive
// is not to be rebuilt, the reason goes to the run state's archiveFault and a
// failure is raised: "Bad file name" for a name DOS cannot hold, "File not
// found" for an archive gone since the listing, "File already exists" when
// another entry has the same DOS name, "Path/File access error" for a link,
// anything but a regular file, or a file of several hard links. A failure of
// the looking itself leaves a reason as well.
void checkArchive();

// Reports the archive in hand, which the check refused, with the check's
// reason.
void leaveArchive();

}  // namespace run
