#include "outside/archiver/legacy/legacy.h"

#include "outside/archiver/legacy/decoders.h"

namespace legacy {

namespace {

constexpr int kShrink = 1;
constexpr int kReduceFirst = 2;
constexpr int kReduceLast = 5;
constexpr int kImplode = 6;

constexpr std::uint16_t kImplodeBigWindow = 1u << 1;
constexpr std::uint16_t kImplodeLiteralTree = 1u << 2;

}  // namespace

bool supportsMethod(int method) { return method >= kShrink && method <= kImplode; }

DecodeResult decode(int method, std::uint16_t generalFlags, std::uint64_t uncompressedSize,
                    const ReadCompressed& read, const WritePlain& write) {
  if (!supportsMethod(method)) return DecodeResult::Unsupported;
  if (uncompressedSize == 0) return DecodeResult::Ok;
  BitInput in(read);
  PlainOutput out(uncompressedSize, write);
  // Only the decoders' own CorruptData is caught here: a failure raised by
  // the caller's read or write passes through untouched.
  try {
    if (method == kShrink) {
      unshrink(in, out);
    } else if (method <= kReduceLast) {
      unreduce(method - kReduceFirst + 1, in, out);
    } else {
      explode((generalFlags & kImplodeBigWindow) != 0, (generalFlags & kImplodeLiteralTree) != 0,
              in, out);
    }
  } catch (const CorruptData&) {
    return DecodeResult::Corrupt;
  }
  out.finish();
  return DecodeResult::Ok;
}

}  // namespace legacy
