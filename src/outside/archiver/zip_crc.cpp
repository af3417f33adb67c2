// libzip checks and computes the CRC-32 of the data it copies (a stored
// member twice as a rebuild copies it) through zlib's crc32(). The archiver
// defines crc32() itself, over libdeflate's CRC-32, which is about six times
// faster: a program's own definition is the one the dynamic linker binds
// libzip's calls (and zlib's) to. The link keeps this file in every program
// that links the archiver (see CMakeLists.txt), and the value is zlib's in
// every case, as the archiver's tests check against zlib's own definition.

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>

extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  // zlib: no buffer asks for the CRC's starting value.
  if (buf == nullptr) return 0;
  return libdeflate_crc32(static_cast<std::uint32_t>(crc), buf, len);
}
