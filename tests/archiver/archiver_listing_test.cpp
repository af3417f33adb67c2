// The listing as the program's listing reader takes it apart: nine fields per
// member line, names with blanks whole, attributes as four characters, and
// no member line for directories, labels or names that cannot be extracted.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <thread>

#include "archiver/archiver_fixture.h"
#include "outside/archiver/listing.h"
#include "outside/archiver/zip_directory.h"
#include "support/zip_builder.h"

namespace archiver_test {
namespace {

using testing_support::BuiltEntry;
using testing_support::ZipBuilder;

class ListingTest : public ArchiverTest {};

TEST_F(ListingTest, MemberLinesSplitIntoTheNineFields) {
  std::string text(1000, 'a');
  ZipBuilder zip;
  zip.addDeflated("DIR/FILE.TXT", text);
  zip.addStored("NAME WITH  BLANKS.TXT", "hello");
  BuiltEntry readOnly;
  readOnly.name = "RO.DAT";
  readOnly.data = "x";
  readOnly.externalAttributes = 0x01 | 0x02 | 0x04;
  zip.add(readOnly);
  BuiltEntry secret;
  secret.name = "SECRET.TXT";
  secret.data = "zzzz";
  secret.flags = 1;
  zip.add(secret);
  BuiltEntry dir;
  dir.name = "DIR/";
  dir.externalAttributes = 0x10;
  zip.add(dir);
  BuiltEntry label;
  label.name = "BBS LABEL";
  label.externalAttributes = 0x08;
  zip.add(label);
  writeFile("ARC/X.ZIP", zip.bytes("comment, with\r\n------ a separator"));

  auto streams = list("C:\\ARC\\X.ZIP");
  EXPECT_EQ(streams.error, "");
  auto lines = memberLines(streams.output);
  ASSERT_EQ(lines.size(), 4u) << streams.output;

  std::array<std::string, 9> first = {"1000",  "Deflated",  lines[0][2], lines[0][3],   "05-17-94",
                                      "12:34", lines[0][6], "--w-",      "DIR/FILE.TXT"};
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(std::stoul(lines[0][2]), testing_support::deflateRaw(text).size());
  EXPECT_EQ(lines[0][3].back(), '%');
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", testing_support::crc32Of(text));
  EXPECT_EQ(lines[0][6], crc);

  EXPECT_EQ(lines[1][0], "5");
  EXPECT_EQ(lines[1][1], "Stored");
  EXPECT_EQ(lines[1][8], "NAME WITH  BLANKS.TXT");
  EXPECT_EQ(lines[2][7], "hsr-");
  EXPECT_EQ(lines[3][7], "--w*");
  EXPECT_EQ(lines[3][8], "SECRET.TXT");
}

TEST_F(ListingTest, EmptyArchiveHasBothSeparatorsAndNoMember) {
  writeFile("ARC/E.ZIP", ZipBuilder().bytes());
  auto streams = list("C:\\ARC\\E.ZIP");
  EXPECT_TRUE(hasSeparatorLine(streams.output));
  EXPECT_TRUE(memberLines(streams.output).empty());
}

TEST_F(ListingTest, ArchiveThatCannotBeReadGivesNoSeparatorAndAMessage) {
  writeFile("ARC/NOTZIP.ZIP", "This is a text file, not an archive.\r\n------\r\n");
  std::string truncated = ZipBuilder().addStored("A.TXT", "abc").bytes();
  truncated.resize(truncated.size() - 10);
  writeFile("ARC/CUT.ZIP", truncated);
  for (const char* name : {"C:\\ARC\\NOTZIP.ZIP", "C:\\ARC\\CUT.ZIP", "C:\\ARC\\MISSING.ZIP"}) {
    auto streams = list(name);
    EXPECT_FALSE(hasSeparatorLine(streams.output)) << name;
    EXPECT_NE(streams.error, "") << name;
  }
}

// Only a regular file is read as an archive. A FIFO without a writer would
// hold an open that waits for one for ever; a link is not followed, even to a
// sound archive. A watcher opens the FIFO's other end should the archiver wait.
TEST_F(ListingTest, OnlyRegularFilesAreOpenedAsArchives) {
  writeFile("ARC/REAL.ZIP", ZipBuilder().addStored("A.TXT", "abc").bytes());
  ASSERT_EQ(::mkfifo(hostPath("ARC/H.ZIP").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("REAL.ZIP", hostPath("ARC/L.ZIP").c_str()), 0);
  makeDirectory("ARC/D.ZIP");
  std::atomic<bool> done{false};
  std::atomic<bool> waited{false};
  std::thread watcher([&] {
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (!done) {
      waited = true;
      const int fd = ::open(hostPath("ARC/H.ZIP").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (const char* name : {"C:\\ARC\\H.ZIP", "C:\\ARC\\L.ZIP", "C:\\ARC\\D.ZIP"}) {
    auto listing = list(name);
    EXPECT_FALSE(hasSeparatorLine(listing.output)) << name;
    EXPECT_NE(listing.error, "") << name;
    auto extraction = extract(name);
    EXPECT_NE(extraction.error, "") << name;
  }
  EXPECT_NE(list("C:\\ARC\\H.ZIP").error.find("not a regular file"), std::string::npos);
  done = true;
  watcher.join();
  EXPECT_FALSE(waited);
  EXPECT_TRUE(treeOf(hostPath("ZAPSWEEP/TEMPDIR")).empty());
}

TEST_F(ListingTest, EarlyMethodsAreNamed) {
  ZipBuilder zip;
  const char* names[] = {"Stored",   "Shrunk",   "Reduced1", "Reduced2",
                         "Reduced3", "Reduced4", "Imploded"};
  for (int m = 0; m <= 6; ++m) {
    BuiltEntry e;
    e.name = "M" + std::to_string(m) + ".BIN";
    e.data = "zz";
    e.method = static_cast<std::uint16_t>(m);
    e.size = m == 0 ? 2 : 10;
    zip.add(e);
  }
  writeFile("ARC/OLD.ZIP", zip.bytes());
  auto lines = memberLines(list("C:\\ARC\\OLD.ZIP").output);
  ASSERT_EQ(lines.size(), 7u);
  for (int m = 0; m <= 6; ++m) EXPECT_EQ(lines[static_cast<std::size_t>(m)][1], names[m]);
}

// A listed name is read back by the program as the path of a file to test
// and delete below TEMPDIR: names that climb out, or that the reader would
// cut or split into further lines, are never member lines.
TEST_F(ListingTest, NamesThatCannotBeExtractedAreNotListed) {
  ZipBuilder zip;
  zip.addStored("GOOD.TXT", "g");
  for (const char* bad : {"../../ZAPSWEEP/ZAPSWEEP.CFG", "/ETC/PASSWD", "C:AUTOEXEC.BAT",
                          "A,0 Stored 0 0% 01-01-94 12:00 00000000 --w- ../X",
                          "X\r\n------\r\n0 Stored 0 0% 01-01-94 12:00 00000000 --w- ../Y"})
    zip.addStored(bad, "");
  BuiltEntry link;
  link.name = "LINK";
  link.data = "../../outside";
  link.versionMadeBy = (3 << 8) | 30;
  link.externalAttributes = 0120777u << 16;
  zip.add(link);
  writeFile("ARC/BAD.ZIP", zip.bytes());
  auto streams = list("C:\\ARC\\BAD.ZIP");
  auto lines = memberLines(streams.output);
  ASSERT_EQ(lines.size(), 1u) << streams.output;
  EXPECT_EQ(lines[0][8], "GOOD.TXT");
  EXPECT_NE(streams.error, "");
}

TEST(MemberColumns, AreThoseOfTheFixedLineFormat) {
  // The columns as a printf format gives them, widths as minimums.
  auto expected = [](const archiver::ZipEntry& e) {
    const unsigned ratio = e.size == 0 || e.compressedSize >= e.size
                               ? 0
                               : static_cast<unsigned>(100 - (e.compressedSize * 100 + e.size - 1) / e.size);
    char line[200];
    std::snprintf(line, sizeof line,
                  "%6" PRIu64 "  %-10s  %6" PRIu64 "  %4u%%  %02u-%02u-%02u  %02u:%02u  %08" PRIx32 "  %s  ", e.size,
                  archiver::methodName(e.method).c_str(), e.compressedSize, ratio, (e.dosDate >> 5) & 0x0fu,
                  e.dosDate & 0x1fu, (((e.dosDate >> 9) & 0x7fu) + 80) % 100, (e.dosTime >> 11) & 0x1fu,
                  (e.dosTime >> 5) & 0x3fu, e.crc, archiver::attributeText(e).c_str());
    return std::string(line);
  };
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t size, compressed;
    std::uint16_t method, date, time;
    std::uint32_t crc, attributes;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 0, 0, 0},
      {5, 7, 8, 0x5821, 0x6000, 0x1a2b3c, 0x01},
      {999999, 1, 6, 0xffff, 0xffff, 0xffffffff, 0x06},
      {1000000, 999999, 10, 0x2a5f, 0xbf7d, 0xabcdef01, 0},
      {kMost, kMost - 1, 12345, 0x0021, 0x0820, 1, 0x81a40000},
      {123, 0, 98, 0x1c00, 0x001f, 0x10, 0},
  };
  for (const Case& c : cases) {
    archiver::ZipEntry e;
    e.size = c.size;
    e.compressedSize = c.compressed;
    e.method = c.method;
    e.dosDate = c.date;
    e.dosTime = c.time;
    e.crc = c.crc;
    e.externalAttributes = c.attributes;
    std::string line;
    archiver::appendMemberColumns(line, e);
    EXPECT_EQ(line, expected(e)) << c.size << " " << c.method;
  }
}

}  // namespace
}  // namespace archiver_test
