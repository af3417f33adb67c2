// Implode: the code construction checked against the worked example of the
// format's description, streams for all four flag combinations (the real
// archives hold only 8K with three trees and 4K with two), and stored trees
// that cannot be right.
#include "legacy_test_support.h"
#include "outside/archiver/legacy/shannon_fano.h"

namespace {

using legacy::DecodeResult;
using namespace legacy_test;

constexpr int kImplode = 6;

// The example tree of lengths (3,3,3,3,3,2,4,4): each value's code as the
// description lists it, bits reversed, so its lowest bit enters the stream
// first.
TEST(LegacyImplode, CodesFollowTheWorkedExample) {
  const std::vector<int> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
  const std::uint32_t reversed[] = {0b101, 0b001, 0b110, 0b010, 0b100, 0b11, 0b1000, 0b0000};
  legacy::ShannonFanoCode code;
  code.build(lengths);
  BitWriter w;
  for (int v : {0, 1, 2, 3, 4, 5, 6, 7, 5, 0, 7}) w.put(reversed[v], lengths[v]);
  std::size_t next = 0;
  const legacy::ReadCompressed read = [&](std::uint8_t* buffer, std::size_t n) {
    std::size_t step = std::min(n, w.bytes().size() - next);
    std::copy_n(w.bytes().begin() + static_cast<std::ptrdiff_t>(next), step, buffer);
    next += step;
    return step;
  };
  legacy::BitInput in(read);
  for (std::uint32_t v : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 5u, 0u, 7u}) {
    EXPECT_EQ(code.decode(in), v);
  }
}

// Trees in which every value has the same length: value i then has the code
// (values - 1 - i), written first bit first.
class ImplodeWriter {
 public:
  ImplodeWriter(std::uint16_t flags) : big_(flags & 2), literalTree_(flags & 4) {
    if (literalTree_) uniformTree(256, 8);
    uniformTree(64, 6);  // lengths
    uniformTree(64, 6);  // distances
  }

  ImplodeWriter& literal(const std::string& s) {
    for (unsigned char c : s) {
      w_.put(1, 1);
      if (literalTree_) {
        w_.putCode(255u - c, 8);
      } else {
        w_.put(c, 8);
      }
    }
    return *this;
  }

  ImplodeWriter& reference(std::uint32_t distance, std::uint32_t length) {
    const int lowBits = big_ ? 7 : 6;
    const std::uint32_t d = distance - 1;
    w_.put(0, 1).put(d & ((1u << lowBits) - 1u), lowBits).putCode(63u - (d >> lowBits), 6);
    const std::uint32_t l = length - (literalTree_ ? 3 : 2);
    w_.putCode(63u - std::min(l, 63u), 6);
    if (l >= 63) w_.put(l - 63, 8);
    return *this;
  }

  BitWriter& bits() { return w_; }
  const Bytes& bytes() const { return w_.bytes(); }

 private:
  void uniformTree(int values, int length) {
    w_.put(static_cast<std::uint32_t>(values / 16 - 1), 8);
    for (int r = 0; r < values / 16; ++r) w_.put(0xf0u | static_cast<std::uint32_t>(length - 1), 8);
  }

  bool big_;
  bool literalTree_;
  BitWriter w_;
};

std::string distinctBytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += static_cast<char>(i * 13 % 256);
  return s;
}

struct ReferenceCase {
  std::uint16_t flags;
  std::uint32_t distance;
  std::uint32_t length;
};

const ReferenceCase kReferences[] = {
    {0, 1, 2},    {0, 4096, 65},  {0, 100, 64 + 255}, {0, 65, 10},
    {2, 1, 2},    {2, 8192, 64},  {2, 129, 65},       {2, 7000, 64 + 255},
    {4, 1, 3},    {4, 4096, 66},  {4, 64, 65 + 255},  {4, 3000, 30},
    {6, 1, 3},    {6, 8192, 65},  {6, 128, 66},       {6, 5000, 65 + 255},
};

class ImplodeReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ImplodeReference, FollowsTheFlags) {
  const ReferenceCase& c = GetParam();
  const std::string before = distinctBytes(8300);
  ImplodeWriter w(c.flags);
  w.literal(before).reference(c.distance, c.length).literal("end");
  const std::string plain = withCopy(before, c.distance, c.length) + "end";
  const Decoded d = decodeBytes(kImplode, c.flags, plain.size(), w.bytes());
  ASSERT_EQ(d.result, DecodeResult::Ok);
  EXPECT_TRUE(text(d.plain) == plain)
      << "flags " << c.flags << " distance " << c.distance << " length " << c.length;
}

INSTANTIATE_TEST_SUITE_P(Legacy, ImplodeReference, ::testing::ValuesIn(kReferences));

TEST(LegacyImplode, ReferencesBeforeTheStartReadZeros) {
  ImplodeWriter w(0);
  w.literal("ab").reference(3, 4).literal("c");
  const Decoded d = decodeBytes(kImplode, 0, 7, w.bytes());
  ASSERT_EQ(d.result, DecodeResult::Ok);
  EXPECT_EQ(text(d.plain), std::string("ab\0ab\0c", 7));
}

struct BadTree {
  const char* what;
  std::vector<std::uint8_t> runs;  // the stored length tree; a good distance tree follows
};

const BadTree kBadTrees[] = {
    {"63 values", {3, 0xf5, 0xf5, 0xf5, 0xe5}},
    {"65 values", {4, 0xf5, 0xf5, 0xf5, 0xf5, 0x05}},
    {"too many short codes", {3, 0xf4, 0xf4, 0xf4, 0xf4}},
    {"a longer code under a shorter one", {4, 0xf5, 0xf5, 0xf5, 0xe5, 0x06}},
};

TEST(LegacyImplode, BadTreesAreCorrupt) {
  for (const BadTree& t : kBadTrees) {
    BitWriter w;
    for (std::uint8_t b : t.runs) w.put(b, 8);
    w.put(3, 8).put(0xf5, 8).put(0xf5, 8).put(0xf5, 8).put(0xf5, 8);
    w.put(0, 32);
    EXPECT_EQ(decodeBytes(kImplode, 0, 10, w.bytes()).result, DecodeResult::Corrupt) << t.what;
  }
}

// Lengths of 7 for all 64 values use half of the code space: the values
// decode, and a code from the unused half is corrupt.
TEST(LegacyImplode, CodesOutsideAnIncompleteTreeAreCorrupt) {
  BitWriter w;
  w.put(3, 8).put(0xf6, 8).put(0xf6, 8).put(0xf6, 8).put(0xf6, 8);  // lengths: all 7
  w.put(3, 8).put(0xf5, 8).put(0xf5, 8).put(0xf5, 8).put(0xf5, 8);  // distances: all 6
  w.put(1, 1).put('x', 8);
  w.put(0, 1).put(0, 6).putCode(63, 6).putCode(63 - 2, 7);  // distance 1, length 4
  const Bytes good = w.bytes();
  const Decoded d = decodeBytes(kImplode, 0, 5, good);
  ASSERT_EQ(d.result, DecodeResult::Ok);
  EXPECT_EQ(text(d.plain), "xxxxx");
  w.put(0, 1).put(0, 6).putCode(63, 6).putCode(0x40, 7);
  EXPECT_EQ(decodeBytes(kImplode, 0, 9, w.bytes()).result, DecodeResult::Corrupt);
}

}  // namespace
