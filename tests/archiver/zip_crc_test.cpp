// The archiver's crc32(), which libzip's CRC-32 checks call, against zlib's.

#include <dlfcn.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Crc32 = uLong (*)(uLong, const Bytef*, uInt);

Crc32 zlibsCrc32() {
  // The definition after this program's own: zlib's.
  return reinterpret_cast<Crc32>(dlsym(RTLD_NEXT, "crc32"));
}

TEST(ZipCrc, LibzipIsBoundToTheArchiversCrc32) {
  EXPECT_EQ(reinterpret_cast<void*>(dlsym(RTLD_DEFAULT, "crc32")), reinterpret_cast<void*>(&crc32));
  ASSERT_NE(zlibsCrc32(), nullptr);
  EXPECT_NE(reinterpret_cast<void*>(zlibsCrc32()), reinterpret_cast<void*>(&crc32));
}

TEST(ZipCrc, GivesZlibsValueWholeAndInPieces) {
  const Crc32 zlib = zlibsCrc32();
  ASSERT_NE(zlib, nullptr);
  std::mt19937 random(14);
  std::vector<Bytef> bytes(150001);
  for (Bytef& b : bytes) b = static_cast<Bytef>(random());

  // No buffer: the starting value, whatever the CRC given.
  EXPECT_EQ(crc32(0x12345678UL, nullptr, 0), zlib(0x12345678UL, nullptr, 0));
  EXPECT_EQ(crc32(0, nullptr, 10), 0UL);

  for (const uInt length : {0u, 1u, 3u, 15u, 16u, 17u, 63u, 64u, 255u, 4096u, 65537u, 150001u}) {
    for (const uLong start : {0UL, 0xFFFFFFFFUL, 0x9E3779B9UL}) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", start " << start);
      EXPECT_EQ(crc32(start, bytes.data(), length), zlib(start, bytes.data(), length));
    }
  }
  // In pieces of odd lengths, as libzip reads them, the value of the whole.
  uLong pieces = crc32(0, nullptr, 0);
  std::size_t at = 0;
  for (uInt piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
    const uInt length = static_cast<uInt>(std::min<std::size_t>(piece, bytes.size() - at));
    pieces = crc32(pieces, bytes.data() + at, length);
    at += length;
  }
  EXPECT_EQ(pieces, zlib(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace
