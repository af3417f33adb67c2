// The volume label guard: the drive's own label saved and restored, an
// advertising label from an archive replaced by the placeholder.
#pragma once

namespace repack {

void saveDriveLabel();
void checkArchiveLabel();
void resetDriveLabel();
void restoreDriveLabel();

}  // namespace repack
