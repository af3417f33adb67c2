// Real archives in the early methods (Shrink, Reduce, Implode): listed under
// their method names, extracted through the early-method decoders with their
// CRC-32 checked, and rebuilt with their compressed data copied as they were,
// never re-encoded.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "archiver/archiver_fixture.h"
#include "dos/drive.h"

namespace archiver_test {
namespace {

namespace fs = std::filesystem;

struct LegacyCase {
  const char* archive;
  std::vector<std::string> members;
  std::vector<std::string> methods;
};

const std::vector<LegacyCase> kCases = {
    {"HWSHRINK.ZIP",
     {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"},
     {"Shrunk", "Shrunk", "Shrunk"}},
    {"HWREDUCE.ZIP",
     {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"},
     {"Reduced4", "Stored", "Reduced4"}},
    {"HWIMPODE.ZIP",
     {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"},
     {"Imploded", "Imploded", "Imploded"}},
    {"example-s.zip", {"S.BIN"}, {"Shrunk"}},
    {"example-r.zip", {"R.BIN"}, {"Reduced4"}},
    {"example-i.zip", {"I.BIN"}, {"Imploded"}},
};

class LegacyArchiveTest : public ArchiverTest {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(ZAPSWEEP_LEGACY_DATA) / "HWSHRINK.ZIP"))
      GTEST_SKIP() << "legacy test archives not found at " << ZAPSWEEP_LEGACY_DATA;
    ArchiverTest::SetUp();
  }
  std::string legacy(const std::string& name) const {
    return (fs::path(ZAPSWEEP_LEGACY_DATA) / name).string();
  }
  std::string hostFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(LegacyArchiveTest, ListExtractAndRebuildEachArchive) {
  for (const LegacyCase& c : kCases) {
    SCOPED_TRACE(c.archive);
    fs::remove_all(hostPath(temp("")));
    makeDirectory(temp(""));
    fs::remove(hostPath("ARC/ZAPWORK.ZIP"));
    fs::copy_file(legacy(c.archive), hostPath(std::string("ARC/") + c.archive));
    std::string dosArchive = std::string("C:\\ARC\\") + c.archive;

    auto lines = memberLines(list(dosArchive).output);
    ASSERT_EQ(lines.size(), c.members.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i][8], c.members[i]);
      EXPECT_EQ(lines[i][1], c.methods[i]);
    }

    auto streams = extract(dosArchive);
    EXPECT_EQ(streams.error, "");
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      const std::string& m = c.members[i];
      std::string got = readFile(temp(m));
      EXPECT_EQ(got.size(), std::stoul(lines[i][0])) << m;
      if (m.rfind("TESTDAT", 0) == 0) {
        EXPECT_EQ(got, hostFile(legacy(m))) << m;
      }
    }

    auto before = readRawEntries(hostPath(std::string("ARC/") + c.archive));
    moveAside(c.archive);
    EXPECT_EQ(rebuild(dosArchive, "Cleaned\r\n").error, "");
    auto after = readRawEntries(hostPath(std::string("ARC/") + c.archive));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].entry.name, before[i].entry.name);
      EXPECT_EQ(after[i].entry.method, before[i].entry.method);
      EXPECT_EQ(after[i].entry.flags & 0x06, before[i].entry.flags & 0x06);
      EXPECT_EQ(after[i].entry.crc, before[i].entry.crc);
      EXPECT_EQ(after[i].entry.dosDate, before[i].entry.dosDate);
      EXPECT_EQ(after[i].entry.dosTime, before[i].entry.dosTime);
      EXPECT_EQ(after[i].raw, before[i].raw) << after[i].entry.name;
    }
    archiver::forgetExtraction();
  }
}

}  // namespace
}  // namespace archiver_test
