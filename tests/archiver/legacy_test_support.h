// Helpers for the tests of the early-method decoders: the members of a real
// archive read straight from its local headers, a decode over a buffer in
// chunks of a chosen size, and a bit writer for hand-made streams.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "outside/archiver/legacy/legacy.h"

namespace legacy_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::uint32_t crcOf(const Bytes& data) {
  return static_cast<std::uint32_t>(
      crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// Reference: `s` followed by a copy as the format describes it, `length`
// bytes from `distance` back, zeros before the start.
inline std::string withCopy(std::string s, std::size_t distance, std::size_t length) {
  for (std::size_t k = 0; k < length; ++k)
    s += s.size() >= distance ? s[s.size() - distance] : '\0';
  return s;
}

inline std::string legacyDataDir() { return ZAPSWEEP_LEGACY_DATA; }

inline bool haveLegacyData() {
  return std::ifstream(legacyDataDir() + "/HWSHRINK.ZIP").good();
}

#define SKIP_WITHOUT_LEGACY_DATA()                                                         \
  if (!::legacy_test::haveLegacyData())                                                    \
  GTEST_SKIP() << "no archives in the early methods at " << ::legacy_test::legacyDataDir()

struct Member {
  std::string name;
  std::uint16_t flags = 0;
  int method = 0;
  std::uint32_t crc = 0;
  std::uint64_t uncompressedSize = 0;
  Bytes data;  // the raw compressed data
};

// Walks the local headers of a plain archive (sizes in the local header, no
// data descriptors), as the DOS-era archivers wrote them.
inline std::vector<Member> readMembers(const std::string& path) {
  const Bytes zip = readHostFile(path);
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(zip[at] | zip[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  };
  std::vector<Member> members;
  std::size_t at = 0;
  while (at + 30 <= zip.size() && u32(at) == 0x04034b50) {
    Member m;
    m.flags = u16(at + 6);
    m.method = u16(at + 8);
    m.crc = u32(at + 14);
    const std::uint32_t compressed = u32(at + 18);
    m.uncompressedSize = u32(at + 22);
    const std::size_t nameLength = u16(at + 26);
    const std::size_t start = at + 30 + nameLength + u16(at + 28);
    EXPECT_EQ(m.flags & 8, 0) << path << ": data descriptor";
    if (start + compressed > zip.size()) {
      ADD_FAILURE() << path << ": member runs past the end";
      break;
    }
    m.name.assign(zip.begin() + static_cast<std::ptrdiff_t>(at + 30),
                  zip.begin() + static_cast<std::ptrdiff_t>(at + 30 + nameLength));
    m.data.assign(zip.begin() + static_cast<std::ptrdiff_t>(start),
                  zip.begin() + static_cast<std::ptrdiff_t>(start + compressed));
    members.push_back(std::move(m));
    at = start + compressed;
  }
  return members;
}

struct Decoded {
  legacy::DecodeResult result;
  Bytes plain;
};

// Decodes `data`, handing it out at most `chunk` bytes per read.
inline Decoded decodeBytes(int method, std::uint16_t flags, std::uint64_t size, const Bytes& data,
                           std::size_t chunk = 4096) {
  std::size_t next = 0;
  Decoded d;
  const legacy::ReadCompressed read = [&](std::uint8_t* buffer, std::size_t n) {
    const std::size_t step = std::min({n, chunk, data.size() - next});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(next), step, buffer);
    next += step;
    return step;
  };
  const legacy::WritePlain write = [&](const std::uint8_t* p, std::size_t n) {
    d.plain.insert(d.plain.end(), p, p + n);
  };
  d.result = legacy::decode(method, flags, size, read, write);
  return d;
}

inline Decoded decodeMember(const Member& m, std::size_t chunk = 4096) {
  return decodeBytes(m.method, m.flags, m.uncompressedSize, m.data, chunk);
}

// Packs values least significant bit first, as all three methods read them.
class BitWriter {
 public:
  BitWriter& put(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) putBit((value >> i) & 1u);
    return *this;
  }
  // A code given most significant bit first, as the Shannon-Fano codes are
  // written down, goes into the stream first bit first.
  BitWriter& putCode(std::uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) putBit((code >> i) & 1u);
    return *this;
  }
  BitWriter& putBytes(const std::string& text) {
    for (unsigned char c : text) put(c, 8);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void putBit(std::uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | bit << used_);
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  int used_ = 0;
};

inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace legacy_test
