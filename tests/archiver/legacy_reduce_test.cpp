// Reduce streams built by hand for all four compression factors (the real
// archives hold factor 4 only): how a back reference's bits split between
// length and distance, the long-length byte, DLE written as DLE 0, the
// follower-set codes, and references reaching before the first byte, which
// the format defines as zeros.
#include <map>

#include "legacy_test_support.h"

namespace {

using legacy::DecodeResult;
using namespace legacy_test;

constexpr std::uint8_t kDle = 144;

// Writes the follower sets, then bytes through the follower code: a byte in
// the set of the byte before it as 0 and its index, any other as 1 and the
// byte (just the byte when that set is empty).
class ReduceWriter {
 public:
  explicit ReduceWriter(std::map<int, std::string> followers = {}) : sets_(std::move(followers)) {
    for (int j = 255; j >= 0; --j) {
      const std::string& set = sets_[j];
      w_.put(static_cast<std::uint32_t>(set.size()), 6);
      w_.putBytes(set);
    }
  }

  ReduceWriter& byte(std::uint8_t b) {
    const std::string& set = sets_[last_];
    if (set.empty()) {
      w_.put(b, 8);
    } else if (std::size_t at = set.find(static_cast<char>(b)); at != std::string::npos) {
      int bits = 1;
      while ((1u << bits) < set.size()) ++bits;
      w_.put(0, 1).put(static_cast<std::uint32_t>(at), bits);
    } else {
      w_.put(1, 1).put(b, 8);
    }
    last_ = b;
    return *this;
  }

  ReduceWriter& literal(const std::string& s) {
    for (unsigned char c : s) {
      byte(c);
      if (c == kDle) byte(0);
    }
    return *this;
  }

  BitWriter& bits() { return w_; }
  const Bytes& bytes() const { return w_.bytes(); }

 private:
  std::map<int, std::string> sets_;
  BitWriter w_;
  std::uint8_t last_ = 0;
};

std::string distinctBytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += static_cast<char>(i * 7 % 256);
  return s;
}

struct ReferenceCase {
  int factor;
  std::uint32_t distanceHigh;  // the upper bits of V
  std::uint32_t lengthField;   // the lower bits of V
  std::uint32_t extraLength;   // the byte after V when the length field is all ones
  std::uint32_t distanceLow;   // the last byte
};

const ReferenceCase kReferences[] = {
    {1, 1, 2, 0, 17},    {1, 0, 127, 200, 0}, {1, 1, 126, 0, 255},
    {2, 3, 5, 0, 40},    {2, 2, 63, 255, 3},  {2, 1, 1, 0, 0},
    {3, 7, 9, 0, 100},   {3, 5, 31, 1, 9},    {3, 0, 30, 0, 255},
    {4, 15, 14, 0, 255}, {4, 9, 15, 77, 12},  {4, 0, 1, 0, 0},
};

class ReduceReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReduceReference, SplitsLengthAndDistanceByFactor) {
  const ReferenceCase& c = GetParam();
  const int lengthBits = 8 - c.factor;
  const std::uint32_t allOnes = (1u << lengthBits) - 1u;
  const std::string before = distinctBytes(4200);
  ReduceWriter w;
  w.literal(before);
  w.byte(kDle).byte(static_cast<std::uint8_t>(c.distanceHigh << lengthBits | c.lengthField));
  if (c.lengthField == allOnes) w.byte(static_cast<std::uint8_t>(c.extraLength));
  w.byte(static_cast<std::uint8_t>(c.distanceLow));
  w.literal("end");
  const std::size_t length = c.lengthField + (c.lengthField == allOnes ? c.extraLength : 0) + 3;
  const std::string plain =
      withCopy(before, c.distanceHigh * 256 + c.distanceLow + 1, length) + "end";
  const Decoded d = decodeBytes(1 + c.factor, 0, plain.size(), w.bytes());
  ASSERT_EQ(d.result, DecodeResult::Ok);
  EXPECT_TRUE(text(d.plain) == plain) << "factor " << c.factor << " V high " << c.distanceHigh;
}

INSTANTIATE_TEST_SUITE_P(Legacy, ReduceReference, ::testing::ValuesIn(kReferences));

TEST(LegacyReduce, DleZeroIsDleAndCopiesOverlap) {
  ReduceWriter w;
  w.literal("x\x90y");
  w.byte(kDle).byte(0x02).byte(0);  // factor 4: length 2 + 3, distance 1
  const Decoded d = decodeBytes(5, 0, 8, w.bytes());
  ASSERT_EQ(d.result, DecodeResult::Ok);
  EXPECT_EQ(text(d.plain), "x\x90yyyyyy");
}

TEST(LegacyReduce, ReferencesBeforeTheStartReadZeros) {
  ReduceWriter w;
  w.literal("ab");
  w.byte(kDle).byte(0x12).byte(0);  // factor 4: length 2 + 3, distance 256 + 1
  w.literal("c");
  const Decoded d = decodeBytes(5, 0, 8, w.bytes());
  ASSERT_EQ(d.result, DecodeResult::Ok);
  EXPECT_EQ(text(d.plain), std::string("ab\0\0\0\0\0c", 8));
}

TEST(LegacyReduce, FollowerSetsGiveShortCodes) {
  // Byte 0 starts the chain; "xyz" follow it, "q" alone follows 'z' (a
  // one-entry set still takes one index bit), nothing follows 'q'.
  ReduceWriter w({{0, "xyz"}, {'z', "q"}, {'x', std::string(32, 'x')}});
  w.literal("zqzq");
  const std::string plain = "zqzq";
  const Decoded d = decodeBytes(2, 0, plain.size(), w.bytes());
  ASSERT_EQ(d.result, DecodeResult::Ok);
  EXPECT_EQ(text(d.plain), plain);
  // 6 bits per set, 33 bytes of sets; then z: 0+2 bits, q: 0+1, z: 8, q: 0+1.
  EXPECT_EQ(w.bytes().size(), (256 * 6 + 36 * 8 + 3 + 2 + 8 + 2 + 7) / 8);
}

TEST(LegacyReduce, BadFollowerDataAreCorrupt) {
  {
    SCOPED_TRACE("a set of 33");
    BitWriter w;
    w.put(33, 6).putBytes(std::string(33, 'a'));
    for (int j = 254; j >= 0; --j) w.put(0, 6);
    w.putBytes("abc");
    EXPECT_EQ(decodeBytes(3, 0, 3, w.bytes()).result, DecodeResult::Corrupt);
  }
  {
    SCOPED_TRACE("an index past the set");
    ReduceWriter w({{0, "xyz"}});
    w.bits().put(0, 1).put(3, 2).put(0, 16);
    EXPECT_EQ(decodeBytes(3, 0, 1, w.bytes()).result, DecodeResult::Corrupt);
  }
  {
    SCOPED_TRACE("sets cut short");
    BitWriter w;
    for (int j = 0; j < 100; ++j) w.put(0, 6);
    EXPECT_EQ(decodeBytes(4, 0, 1, w.bytes()).result, DecodeResult::Corrupt);
  }
}

}  // namespace
