// Writes ZIP bytes by hand, for archives that libzip will not make: wrong
// CRCs and sizes, names with "..", symbolic links, encrypted flags, entries
// that share their data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct BuiltEntry {
  std::string name;  // stored bytes
  std::string data;  // the entry's data as stored (compressed already)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;   // default: the CRC-32 of `plain`
  std::optional<std::uint64_t> size;  // default: the length of `plain`
  std::string plain;                  // the uncompressed data; default: `data`
  std::uint32_t externalAttributes = 0;
  std::uint16_t versionMadeBy = 20;                          // DOS, 2.0
  std::uint16_t dosTime = (12 << 11) | (34 << 5);            // 12:34
  std::uint16_t dosDate = ((94 - 80) << 9) | (5 << 5) | 17;  // 05-17-94
  // A stored entry whose data take in the whole of the next entry, local
  // header included, so that the two entries' data overlap.
  bool overlapsNext = false;
};

class ZipBuilder {
 public:
  ZipBuilder& add(BuiltEntry entry);
  // Stored member with the given plain bytes.
  ZipBuilder& addStored(const std::string& name, const std::string& plain);
  // Deflated member.
  ZipBuilder& addDeflated(const std::string& name, const std::string& plain);
  std::string bytes(const std::string& comment = "") const;

 private:
  std::vector<BuiltEntry> entries_;
};

std::string deflateRaw(const std::string& plain);
std::uint32_t crc32Of(const std::string& bytes);

}  // namespace testing_support
