// The records of a ZIP file: their signatures and fixed lengths, and the
// little-endian numbers in them, read from bytes and written into them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archiver {

// The signatures are written as get32() returns them: the bytes 50 4b 05 06 in the file read as
// 0x06054b50.
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
// These lengths cover the fixed part only; a name, extra field or comment comes on top and is
// measured by fields within it.
inline constexpr std::size_t kEndLength = 22;
inline constexpr std::size_t kZip64LocatorLength = 20;
inline constexpr std::size_t kZip64EndLength = 56;
inline constexpr std::size_t kCentralLength = 46;
inline constexpr std::size_t kLocalLength = 30;

// Built byte by byte, so `p` needs no alignment and the host's byte order does not matter.
inline std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
inline std::uint64_t get64(const unsigned char* p) {
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

// The low byte goes first: 0x1234 is stored as 34 12.
inline void put16(unsigned char* p, std::uint16_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}
inline void put32(unsigned char* p, std::uint32_t value) {
  put16(p, static_cast<std::uint16_t>(value));
  put16(p + 2, static_cast<std::uint16_t>(value >> 16));
}
inline void put64(unsigned char* p, std::uint64_t value) {
  put32(p, static_cast<std::uint32_t>(value));
  put32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace archiver
