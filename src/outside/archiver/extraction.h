// "pkunzip -d -$ -jhsr ARCHIVE": extraction into the current directory.
//
// Every member is written with its stored directories, the last level of its
// name under the listing reader's correction (so that the program finds it),
// with the entry's time and without its hidden, system or read-only
// attribute. With `applyLabel` the archive's volume-label entry goes onto the
// work drive. Nothing is written outside the current directory, nothing is
// overwritten, no link is followed or created, and every member is checked
// against its size and CRC-32. Whatever is refused or fails is named on the
// console and leaves the extraction incomplete, which the rebuild of the same
// archive then respects by writing nothing.
#pragma once

#include <string>

#include "outside/shell.h"

namespace archiver {

void extractArchive(const std::string& archive, bool applyLabel, outside::CommandStreams& streams);

}  // namespace archiver
