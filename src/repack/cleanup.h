// Emptying and removing the work directory after each archive.
#pragma once

namespace repack {

// Work area current: deletes every file below TEMPDIR (a read-only one is made
// writable first), then removes every directory below the work area, deepest
// first, TEMPDIR included. Row 11 is blanked and the cursor left there.
void cleanWorkArea();

}  // namespace repack
