// Our own reading of a ZIP archive's central directory and local headers, for
// what libzip does not show: the raw DOS date and time, the general purpose
// flags, where each entry's data lie in the file (to refuse overlapping
// entries) and the version-made-by byte. Zip64 sizes and offsets are resolved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace archiver {

struct ZipEntry {
  std::uint16_t versionMadeBy = 0;
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t externalAttributes = 0;
  // The local header's own length (30 bytes, its name and its extra field).
  std::uint32_t localHeaderLength = 0;
  std::uint64_t localHeaderOffset = 0;
  // Where the entry's record in the central directory starts, and its length.
  std::uint64_t centralOffset = 0;
  std::uint32_t centralLength = 0;
  std::uint16_t centralExtraLength = 0;
  std::string name;  // the stored bytes
  // Whether unsafeNameReason() passed `name` when the entry was read: a
  // false one is looked at again by whoever uses the name.
  bool nameSafe = false;
  // Whether correctName() left `name` as it is when the entry was read.
  bool nameUncorrected = false;
  // The extra fields as stored in the central entry, then those of the local
  // header (one string for the two: most entries have none).
  std::string extraFields;

  std::string_view centralExtra() const { return std::string_view(extraFields).substr(0, centralExtraLength); }
  std::string_view localExtra() const { return std::string_view(extraFields).substr(centralExtraLength); }
  std::uint8_t hostSystem() const { return static_cast<std::uint8_t>(versionMadeBy >> 8); }
  bool encrypted() const { return (flags & 0x0001) != 0; }
  // Where the entry's compressed data end in the file.
  std::uint64_t dataEnd() const { return localHeaderOffset + localHeaderLength + compressedSize; }
};

struct ZipDirectory {
  std::uint64_t fileSize = 0;
  std::uint64_t centralDirectoryOffset = 0;
  std::vector<ZipEntry> entries;  // in central directory order (libzip's indices)
  // findOverlappingEntry()'s answer for `entries` as read; kUnknownOverlap
  // for a directory not read by readZipDirectory().
  static constexpr long long kUnknownOverlap = -2;
  long long overlappingEntry = kUnknownOverlap;
};

// Reads the directory of the archive open on `fd`; raises ArchiverError with a
// reason when the file is not a ZIP archive or its directory is damaged (an
// entry or a local header outside the file, a wrong signature, several disks).
ZipDirectory readZipDirectory(int fd);
// The same for an archive of `fileSize` bytes that the caller has examined:
// read from `bytes` when the caller holds the whole file there, else through
// `fd`. The checks and their reasons are the same either way.
ZipDirectory readZipDirectory(int fd, std::uint64_t fileSize, const unsigned char* bytes);

// Reads `length` bytes at `offset` of the file open on `fd`; raises
// ArchiverError "read error: ..." or "unexpected end of file".
void readFully(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t length);

// The first entry (by index) whose data overlap another entry's data or the
// central directory; -1 when none do. Told as the directory was read, when
// it was.
long long findOverlappingEntry(const ZipDirectory& directory);

}  // namespace archiver
