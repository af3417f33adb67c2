// A work drive for the fuzz targets: one temporary host directory mounted as
// C: with the work area, made once per process.
#pragma once

#include <string>

namespace fuzzing {

// The host directory of drive C: (made and mounted on the first call).
const std::string& fuzzDrive();
// Writes a host file under the drive root.
void writeDriveFile(const std::string& rel, const unsigned char* data, std::size_t size);
// Every path below the drive root, relative, sorted (symbolic links included,
// not followed).
std::string listDrive();
// Removes a directory below the drive root with all it holds.
void removeDriveTree(const std::string& rel);

}  // namespace fuzzing
