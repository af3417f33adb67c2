// The early-method decoders against real DOS-era archives: every member in
// Shrink, Reduce and Implode must come out byte for byte, whatever size the
// compressed data arrive in; cut short or damaged, it must end as Corrupt or
// as output of the exact size whose CRC no longer matches, never as a crash
// or an endless loop (run these under the sanitizers).
#include <random>

#include "legacy_test_support.h"

namespace {

using legacy::DecodeResult;
using namespace legacy_test;

struct ArchiveCase {
  const char* archive;
  bool membersAreTestdat;  // members TESTDAT1..3.TXT, with their plain files beside
};

const ArchiveCase kArchives[] = {
    {"HWSHRINK.ZIP", true},  {"HWREDUCE.ZIP", true},   {"HWIMPODE.ZIP", true},
    {"example-s.zip", false}, {"example-r.zip", false}, {"example-i.zip", false},
};

constexpr std::uint32_t kExampleCrc = 0x8314ddd9;

std::vector<Member> legacyMembers(const char* archive) {
  std::vector<Member> all = readMembers(legacyDataDir() + "/" + archive);
  std::vector<Member> legacy;
  for (Member& m : all) {
    if (legacy::supportsMethod(m.method)) legacy.push_back(std::move(m));
  }
  return legacy;
}

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.archive; }

class RealArchive : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(RealArchive, EveryMemberDecodesExactlyInAnyChunkSize) {
  SKIP_WITHOUT_LEGACY_DATA();
  const ArchiveCase& c = GetParam();
  const std::vector<Member> members = legacyMembers(c.archive);
  ASSERT_FALSE(members.empty()) << c.archive;
  for (const Member& m : members) {
    const Bytes expected =
        c.membersAreTestdat ? readHostFile(legacyDataDir() + "/" + m.name) : Bytes{};
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      const Decoded d = decodeMember(m, chunk);
      ASSERT_EQ(d.result, DecodeResult::Ok) << c.archive << " " << m.name << " chunk " << chunk;
      ASSERT_EQ(d.plain.size(), m.uncompressedSize) << m.name;
      EXPECT_EQ(crcOf(d.plain), m.crc) << c.archive << " " << m.name;
      if (c.membersAreTestdat) {
        EXPECT_TRUE(d.plain == expected) << c.archive << " " << m.name;
      } else {
        EXPECT_EQ(crcOf(d.plain), kExampleCrc) << c.archive;
      }
    }
  }
}

// Cut at every length, a member never decodes to its full, matching output.
TEST_P(RealArchive, EveryTruncationIsCorruptOrMismatched) {
  SKIP_WITHOUT_LEGACY_DATA();
  for (const Member& m : legacyMembers(GetParam().archive)) {
    if (m.data.size() > 2000) continue;  // the small members cover every step
    for (std::size_t cut = 0; cut < m.data.size(); ++cut) {
      const Bytes part(m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(cut));
      const Decoded d = decodeBytes(m.method, m.flags, m.uncompressedSize, part);
      if (d.result == DecodeResult::Ok) {
        ASSERT_EQ(d.plain.size(), m.uncompressedSize);
        EXPECT_NE(crcOf(d.plain), m.crc) << m.name << " cut at " << cut;
      } else {
        EXPECT_EQ(d.result, DecodeResult::Corrupt) << m.name << " cut at " << cut;
      }
    }
  }
}

// Damaged bytes: the decoder either refuses the data or makes exactly the
// member's size; the caller's CRC check does the rest.
TEST_P(RealArchive, FlippedBytesNeverOverrunTheOutput) {
  SKIP_WITHOUT_LEGACY_DATA();
  std::mt19937 random(20240611);
  for (const Member& m : legacyMembers(GetParam().archive)) {
    int refused = 0;
    const int trials = m.data.size() > 5000 ? 40 : 300;
    for (int trial = 0; trial < trials; ++trial) {
      Bytes damaged = m.data;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int f = 0; f < flips; ++f) {
        damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      }
      const Decoded d = decodeBytes(m.method, m.flags, m.uncompressedSize, damaged);
      ASSERT_NE(d.result, DecodeResult::Unsupported);
      if (d.result == DecodeResult::Ok) {
        ASSERT_EQ(d.plain.size(), m.uncompressedSize) << m.name;
      } else {
        ++refused;
      }
    }
    RecordProperty(std::string(GetParam().archive) + "/" + m.name + " refused",
                   std::to_string(refused) + "/" + std::to_string(trials));
  }
}

// The output is exactly the size asked for: shorter asks stop early and
// keep the prefix; longer asks run out of data and are corrupt.
TEST_P(RealArchive, OutputStopsAtTheGivenSize) {
  SKIP_WITHOUT_LEGACY_DATA();
  for (const Member& m : legacyMembers(GetParam().archive)) {
    const Decoded whole = decodeMember(m);
    ASSERT_EQ(whole.result, DecodeResult::Ok);
    for (std::uint64_t size : {std::uint64_t{1}, std::uint64_t{100}, m.uncompressedSize - 1}) {
      const Decoded d = decodeBytes(m.method, m.flags, size, m.data);
      ASSERT_EQ(d.result, DecodeResult::Ok) << m.name << " size " << size;
      EXPECT_TRUE(std::equal(d.plain.begin(), d.plain.end(), whole.plain.begin()) &&
                  d.plain.size() == size)
          << m.name << " size " << size;
    }
    EXPECT_EQ(decodeBytes(m.method, m.flags, m.uncompressedSize + 5000, m.data).result,
              DecodeResult::Corrupt)
        << m.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Legacy, RealArchive, ::testing::ValuesIn(kArchives),
                         [](const ::testing::TestParamInfo<ArchiveCase>& info) {
                           std::string name = info.param.archive;
                           std::replace(name.begin(), name.end(), '.', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(LegacyDecode, OtherMethodsAreUnsupportedWithoutReading) {
  bool read = false;
  const legacy::ReadCompressed reader = [&](std::uint8_t*, std::size_t) {
    read = true;
    return std::size_t{0};
  };
  const legacy::WritePlain writer = [](const std::uint8_t*, std::size_t) {};
  for (int method : {0, 7, 8, 9, 12, 14, 98, -1}) {
    EXPECT_FALSE(legacy::supportsMethod(method)) << method;
    EXPECT_EQ(legacy::decode(method, 0, 10, reader, writer), DecodeResult::Unsupported) << method;
  }
  EXPECT_FALSE(read);
  for (int method = 1; method <= 6; ++method) EXPECT_TRUE(legacy::supportsMethod(method));
}

TEST(LegacyDecode, EmptyDataIsCorruptUnlessNothingIsExpected) {
  for (int method = 1; method <= 6; ++method) {
    for (std::uint16_t flags : {0, 2, 4, 6}) {
      EXPECT_EQ(decodeBytes(method, flags, 1, {}).result, DecodeResult::Corrupt) << method;
      const Decoded none = decodeBytes(method, flags, 0, {});
      EXPECT_EQ(none.result, DecodeResult::Ok) << method;
      EXPECT_TRUE(none.plain.empty());
    }
  }
}

}  // namespace
