// Decoding of members: the bytes of an entry, checked against its size and
// CRC-32. Stored, deflated and early-method data are read as stored and
// decoded here (from the archive's descriptor, or from the archive's bytes in
// memory), so that the CRC-32 is computed once; libzip decodes the rest.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/archiver/opened_archive.h"
#include "outside/archiver/zip_directory.h"

namespace archiver {

// Whether the method is one of the early ones (Shrink, Reduce, Implode).
bool isLegacyMethod(int method);
// Whether a member of this method can be decoded at all.
bool methodDecodable(int method);
// The most data an entry's compressed size can decode to. A declared size
// beyond this is no archive of files but an attempt to fill the disk.
std::uint64_t expansionLimit(const ZipEntry& entry);
// Whether decode() can take the entry from the archive's bytes alone.
bool decodableFromBytes(const ZipEntry& entry);

using Sink = std::function<void(const std::uint8_t*, std::size_t)>;

// Decodes members with buffers kept from one member to the next. One decoder
// serves one thread.
class MemberDecoder {
 public:
  // Hands the bytes of entry `index` to `sink`; raises ArchiverError when they
  // cannot be decoded or do not match the entry.
  void decode(const OpenedArchive& archive, std::size_t index, const ZipEntry& entry, const Sink& sink);
  // The same from the whole archive's bytes, for an entry that
  // decodableFromBytes(); needs no host and no libzip.
  void decode(const unsigned char* archiveBytes, std::size_t archiveSize, const ZipEntry& entry, const Sink& sink);
  // The same, the bytes made into `out` (or only checked, for nullptr),
  // without copying the stored data out of the archive's bytes first.
  void decodeInto(const unsigned char* archiveBytes, std::size_t archiveSize, const ZipEntry& entry,
                  std::string* out);

 private:
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  class StoredBytes;
  void decodeStored(StoredBytes& read, const ZipEntry& entry, const std::function<void(const std::uint8_t*, std::size_t)>& put,
                    bool& tooLong);
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_;
  std::vector<std::uint8_t> wholeIn_, wholeOut_, buffer_;
};

}  // namespace archiver
