// The libzip sources that read through the DOS layer's host seam, so that
// libzip itself never opens, reads or stats a file.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

namespace archiver {

// A seekable read source over a descriptor that the caller keeps open (and
// closes) for as long as the source lives; `length` bytes are read from it,
// at offsets, so that the descriptor's own position is never used.
zip_source_t* descriptorSource(int fd, std::uint64_t length, std::int64_t mtime, zip_error_t* error);

// A seekable read source over `length` bytes that the caller holds (and keeps
// unchanged) for as long as the source lives.
zip_source_t* memorySource(const unsigned char* bytes, std::uint64_t length, std::int64_t mtime,
                           zip_error_t* error);

// libzip's read-only view of `length` bytes held so (through memorySource),
// with libzip's consistency check when `checkConsistency`; nullptr, and the
// error as a text in `error`, when it cannot be opened. It touches no host,
// so that a helper thread may open it for the run.
zip_t* openMemoryView(const unsigned char* bytes, std::uint64_t length, std::int64_t mtime, bool checkConsistency,
                      std::string& error);
// The same through descriptorSource().
zip_t* openDescriptorView(int fd, std::uint64_t length, std::int64_t mtime, bool checkConsistency,
                          std::string& error);

// Lets a libzip view go without writing anything.
struct ZipDiscard {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};

// A seekable read source over the first `prefix` bytes of the file open on
// `fd` (or of `bytes`, when not nullptr), followed by `tail`: the caller keeps
// the descriptor or the bytes as they are for as long as the source lives.
zip_source_t* prefixedSource(int fd, const unsigned char* bytes, std::uint64_t prefix, std::string tail,
                             std::int64_t mtime, zip_error_t* error);

// A seekable read source over a host file by its path: opened (never through
// a symbolic link) each time libzip opens the source and closed when libzip
// closes it, so that a rebuild of thousands of files holds one at a time.
// `length` and `mtime` are what the caller saw of the file.
zip_source_t* pathSource(const std::string& hostPath, std::uint64_t length, std::int64_t mtime,
                         zip_error_t* error);

}  // namespace archiver
