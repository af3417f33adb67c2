// Removing the directories that the member deletions left empty.
#pragma once

namespace repack {

void pruneEmptyDirectories();

}  // namespace repack
