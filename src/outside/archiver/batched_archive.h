// An archive of many members written a batch of members at a time.
//
// libzip holds every member of an archive it writes until the archive is
// closed, some hundreds of bytes each. A rebuild of many members therefore
// has libzip write a row of small archives into the file, each starting where
// the members of the one before end; their central directories are then
// joined into one, each entry moved by the offset of its batch, under the end
// records libzip writes for an archive of that many members. The bytes come
// out as libzip would have written the archive at once: the local headers and
// data are its own, and so is every central entry but for its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace archiver {

// A rebuild of more members than this writes them in batches of this many.
inline constexpr std::size_t kBatchMembers = 2048;

// Writes a complete archive of the members [first, last) into the file,
// starting at `base` (see descriptorTarget).
using BatchWriter = std::function<void(std::uint64_t base, std::size_t first, std::size_t last)>;

// Writes an archive of `count` members into `fd`, at most `batchSize` of them
// at a time. False when the joined archive would reach offsets that libzip
// writes in Zip64 fields of its own: the file then holds nothing of worth and
// the archive is to be written at once. Raises ArchiverError when a batch does
// not end in the records libzip writes, or the file cannot be read or written.
bool writeInBatches(int fd, std::size_t count, std::size_t batchSize, const BatchWriter& writeBatch);

}  // namespace archiver
