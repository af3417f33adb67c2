// Shrink (method 1): LZW with codes of 9 to 13 bits whose size and clearing
// the compressor controls. Code 256 introduces a control code: 1 widens the
// codes by a bit, 2 clears every leaf of the string tree, after which the
// cleared codes are reused lowest first.
//
// A new string (the previous code's string plus the first byte of the current
// one) is entered when the code after it is read, also across a partial
// clear; its prefix is then held as a code number, so a string whose prefix
// was cleared takes the prefix's new meaning once that code is reused. A
// string is spelled out at use time by following prefix codes; reaching a
// free code, or a chain longer than the table (a loop), is corrupt data.
#include <cstdint>

#include "outside/archiver/legacy/decoders.h"

namespace legacy {

namespace {

constexpr int kInitialCodeSize = 9;
constexpr int kMaxCodeSize = 13;
constexpr int kTableSize = 1 << kMaxCodeSize;
constexpr std::uint32_t kControlCode = 256;
constexpr std::uint32_t kFirstFreeCode = 257;
constexpr std::uint32_t kWidenCodes = 1;
constexpr std::uint32_t kPartialClear = 2;
// No string chain without a loop passes more codes than can be defined.
constexpr int kMaxChain = kTableSize - static_cast<int>(kFirstFreeCode);

class StringTable {
 public:
  StringTable() {
    for (std::uint32_t c = 0; c < kFirstFreeCode; ++c) inUse_[c] = true;
    for (std::uint32_t c = 0; c < 256; ++c) suffix_[c] = static_cast<std::uint8_t>(c);
  }

  bool inUse(std::uint32_t code) const { return inUse_[code]; }
  std::uint32_t nextFree() const { return nextFree_; }
  bool hasRoom() const { return nextFree_ < kTableSize; }

  // Spells out `code`'s string so that it ends just before `end`; returns its
  // first byte's position.
  std::uint8_t* spell(std::uint32_t code, std::uint8_t* end) const {
    std::uint8_t* at = end;
    for (int steps = 0; code >= kFirstFreeCode; ++steps) {
      if (steps == kMaxChain || !inUse_[code]) corrupt();
      *--at = suffix_[code];
      code = prefix_[code];
    }
    if (code == kControlCode) corrupt();
    *--at = static_cast<std::uint8_t>(code);
    return at;
  }

  void add(std::uint32_t prefix, std::uint8_t suffix) {
    prefix_[nextFree_] = static_cast<std::uint16_t>(prefix);
    suffix_[nextFree_] = suffix;
    inUse_[nextFree_] = true;
    findFree(nextFree_ + 1);
  }

  void clearLeaves() {
    bool isPrefix[kTableSize] = {};
    for (std::uint32_t c = kFirstFreeCode; c < kTableSize; ++c) {
      if (inUse_[c]) isPrefix[prefix_[c]] = true;
    }
    for (std::uint32_t c = kFirstFreeCode; c < kTableSize; ++c) {
      if (!isPrefix[c]) inUse_[c] = false;
    }
    findFree(kFirstFreeCode);
  }

 private:
  void findFree(std::uint32_t from) {
    while (from < kTableSize && inUse_[from]) ++from;
    nextFree_ = from;
  }

  std::uint16_t prefix_[kTableSize] = {};
  std::uint8_t suffix_[kTableSize] = {};
  bool inUse_[kTableSize] = {};
  std::uint32_t nextFree_ = kFirstFreeCode;
};

}  // namespace

void unshrink(BitInput& in, PlainOutput& out) {
  StringTable table;
  // Room for the longest chain, its literal and the repeated first byte.
  std::uint8_t spelled[kMaxChain + 2];
  std::uint8_t* const end = spelled + kMaxChain + 2;
  int codeSize = kInitialCodeSize;
  bool started = false;
  std::uint32_t previous = 0;

  while (!out.full()) {
    const std::uint32_t code = in.take(codeSize);
    if (code == kControlCode) {
      const std::uint32_t control = in.take(codeSize);
      if (control == kWidenCodes) {
        if (codeSize == kMaxCodeSize) corrupt();
        ++codeSize;
      } else if (control == kPartialClear) {
        table.clearLeaves();
      } else {
        corrupt();
      }
      continue;
    }
    if (!started) {
      if (code > 255) corrupt();
      const auto byte = static_cast<std::uint8_t>(code);
      out.put(byte);
      previous = code;
      started = true;
      continue;
    }
    std::uint8_t* first;
    if (table.inUse(code)) {
      first = table.spell(code, end);
    } else if (code == table.nextFree()) {
      // The code being defined right now: the previous string plus its own
      // first byte.
      first = table.spell(previous, end - 1);
      end[-1] = *first;
    } else {
      corrupt();
    }
    if (table.hasRoom()) table.add(previous, *first);
    out.put(first, static_cast<std::size_t>(end - first));
    previous = code;
  }
}

}  // namespace legacy
