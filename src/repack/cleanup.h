// Emptying and removing the work directory after each archive.
#pragma once

namespace repack {

void cleanWorkArea();

}  // namespace repack
