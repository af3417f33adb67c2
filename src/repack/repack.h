// Rebuilding the archive from the cleaned work directory.
#pragma once

namespace repack {

void startExclusionList();
void finishExclusionList();
void repackArchive();
// Puts back, or removes, an old archive that a cut-short run left moved aside.
void recoverInterruptedRepack();

}  // namespace repack
