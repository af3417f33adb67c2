// Decoders for the early ZIP methods that no library decodes: Shrink (1),
// Reduce (2 to 5) and Implode (6). Streamed: compressed bytes are pulled on
// demand and plain bytes pushed out as they are made; memory stays bounded by
// the method's dictionary. The caller checks the CRC-32 of what comes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace legacy {

// Fills up to n bytes; returns how many (0 at the end of the compressed data).
using ReadCompressed = std::function<std::size_t(std::uint8_t* buffer, std::size_t n)>;
using WritePlain = std::function<void(const std::uint8_t* data, std::size_t n)>;

enum class DecodeResult { Ok, Corrupt, Unsupported };

bool supportsMethod(int method);

// Decodes one member's data to exactly `uncompressedSize` bytes. For Implode,
// bit 1 of the general purpose flags selects the 8K dictionary and bit 2 the
// three trees. Corrupt when the data end early or are malformed; by then part
// of the output may have been written. Back references reaching before the
// first byte read zeros, as Reduce and Implode define them. Compressed data
// beyond what the output needs are ignored. A failure raised by `read` or
// `write` passes through.
DecodeResult decode(int method, std::uint16_t generalFlags, std::uint64_t uncompressedSize,
                    const ReadCompressed& read, const WritePlain& write);

}  // namespace legacy
