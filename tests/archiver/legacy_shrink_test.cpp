// Shrink streams written code by code: the code-size and partial-clear
// controls, the code defined by its own use, and the ways a code can point
// at nothing (a free code, a loop of prefixes), which must be corrupt data.
#include <cctype>

#include "legacy_test_support.h"

namespace {

using legacy::DecodeResult;
using namespace legacy_test;

constexpr int kShrink = 1;

constexpr int kWiden = -1;  // written as 256, 1
constexpr int kClear = -2;  // written as 256, 2

struct ShrinkCase {
  const char* what;
  std::vector<int> codes;  // codes, kWiden and kClear
  const char* plain;       // nullptr: corrupt
};

Bytes encode(const std::vector<int>& codes) {
  BitWriter w;
  int size = 9;
  for (int c : codes) {
    if (c == kWiden) {
      w.put(256, size).put(1, size);
      ++size;
    } else if (c == kClear) {
      w.put(256, size).put(2, size);
    } else {
      w.put(static_cast<std::uint32_t>(c), size);
    }
  }
  return w.bytes();
}

const ShrinkCase kCases[] = {
    {"literals", {'a', 'b', 'c'}, "abc"},
    {"a defined string", {'a', 'b', 257}, "abab"},
    {"the code being defined", {'a', 257}, "aaa"},
    {"wider codes", {'a', kWiden, 'b', kWiden, 257}, "abab"},
    {"widening past 13 bits", {'a', kWiden, kWiden, kWiden, kWiden, kWiden, 'b'}, nullptr},
    {"control code 3", {'a', 256, 3}, nullptr},
    {"a first code that is a string", {257}, nullptr},
    {"a code not yet defined", {'a', 'b', 259}, nullptr},
    // 257=ab 258=ba 259=abb; the clear frees the leaves 258 and 259 and keeps
    // 257, the prefix of 259.
    {"a clear keeps prefixes", {'a', 'b', 257, 258, kClear, 257}, "ababbaab"},
    {"a clear frees leaves", {'a', 'b', 257, 258, kClear, 259}, nullptr},
    // After the clear, the string of the previous code (258, now free) plus
    // 'x' is entered as 257; it reads as 258's next meaning, "xy".
    {"an entry across a clear", {'a', 'b', 'c', 258, kClear, 'x', 'y', 257}, "abcbcxyxyx"},
    // The entry made across the clear lands in 258 itself: 258's prefix is
    // 258, a loop that must end as corrupt data.
    {"a loop of prefixes", {'a', 'b', 257, 258, kClear, 257, 258}, nullptr},
    {"controls before any data", {kWiden, kClear, 'z', 257}, "zzz"},
};

class ShrinkStream : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkStream, Decodes) {
  const ShrinkCase& c = GetParam();
  const Bytes data = encode(c.codes);
  if (c.plain == nullptr) {
    EXPECT_EQ(decodeBytes(kShrink, 0, 100, data).result, DecodeResult::Corrupt) << c.what;
    return;
  }
  const std::string plain = c.plain;
  const Decoded d = decodeBytes(kShrink, 0, plain.size(), data, 1);
  ASSERT_EQ(d.result, DecodeResult::Ok) << c.what;
  EXPECT_EQ(text(d.plain), plain) << c.what;
}

std::string caseName(const ::testing::TestParamInfo<ShrinkCase>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Legacy, ShrinkStream, ::testing::ValuesIn(kCases), caseName);

// The table fills after 7935 strings; further codes still decode, and define
// nothing, until a clear makes room again.
TEST(LegacyShrink, FullTableStopsDefiningUntilCleared) {
  std::vector<int> codes = {'a', kWiden, kWiden, kWiden, kWiden};
  std::string plain = "a";
  std::string last = "a";
  // Each code is the one being defined: "aa", "aaa", ... until the table is full.
  for (int code = 257; code < 8192; ++code) {
    codes.push_back(code);
    last += 'a';
    plain += last;
  }
  codes.push_back(8191);  // the longest string, once more: nothing defined
  plain += last;
  codes.push_back('b');
  plain += 'b';
  const Decoded d = decodeBytes(kShrink, 0, plain.size(), encode(codes));
  ASSERT_EQ(d.result, DecodeResult::Ok);
  EXPECT_TRUE(text(d.plain) == plain);

  // The clear frees the one leaf, 8191; the next string goes there.
  codes.push_back(kClear);
  codes.push_back('c');   // defines 8191 = "b" + "c"
  codes.push_back(8191);  // "bc"
  plain += "cbc";
  const Decoded cleared = decodeBytes(kShrink, 0, plain.size(), encode(codes));
  ASSERT_EQ(cleared.result, DecodeResult::Ok);
  EXPECT_TRUE(text(cleared.plain) == plain);
  EXPECT_EQ(text(cleared.plain).substr(plain.size() - 4), "bcbc");
}

}  // namespace
