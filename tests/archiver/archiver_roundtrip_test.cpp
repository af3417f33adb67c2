// Extraction and rebuild as one archive goes through the program: extracted
// into TEMPDIR, moved aside as ZAPWORK.ZIP, rebuilt under its own name. What
// nobody removed must come back byte for byte: the stored data, method, CRC,
// time, attributes and extra fields, under the stored name, even where the
// file on disk carries the shortened name the program looks for.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "archiver/archiver_fixture.h"
#include "dos/drive.h"
#include "dos/host.h"
#include "dos/scratch_host.h"
#include "support/zip_builder.h"

namespace archiver_test {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>("ADVERT board text\r\n"[i % 19]);
  return s;
}

const std::string kBanner = std::string("\xdb\xdb\xb2\xb1 Cleaned by ") +
                            "\x1b[1;33mTHE BOARD\x1b[0m \xdb\r\n" + "\x1a" + "after the end";
const std::string kComment = kBanner.substr(0, kBanner.find('\x1a'));

class RoundTripTest : public ArchiverTest {
 protected:
  std::vector<Member> members() {
    return {
        {"README.TXT", pattern(5000), false, 0x20},
        {"DATA.BIN", pattern(300), true, 0x20},
        {"SUB/DEEP/NESTED.TXT", pattern(700), false, 0x20},
        {"NAME WITH BLANKS.TXT", "blanks inside", false, 0x20},
        {"DOCS/VERYLONGNAME.TXT", pattern(1200), false, 0x20},
        {"READONLY.TXT", "read only", true, 0x21},
        {"HIDDEN.SYS", "hidden and system", false, 0x26},
    };
  }
};

TEST_F(RoundTripTest, ExtractionWritesEveryMemberUnderTheNameTheProgramComputes) {
  writeLibzipArchive(hostPath("ARC/GAME.ZIP"), members(), "MY BBS");
  dos::setVolumeLabel("MISSING_VOL");
  auto streams = extract("C:\\ARC\\GAME.ZIP");
  EXPECT_EQ(streams.error, "");
  EXPECT_EQ(dos::volumeLabel(), "MY BBS");

  EXPECT_EQ(readFile(temp("README.TXT")), pattern(5000));
  EXPECT_EQ(readFile(temp("SUB/DEEP/NESTED.TXT")), pattern(700));
  EXPECT_EQ(readFile(temp("NAME WIT.TXT")), "blanks inside");
  EXPECT_EQ(readFile(temp("DOCS/VERYLONG.TXT")), pattern(1200));
  EXPECT_FALSE(exists(temp("DOCS/VERYLONGNAME.TXT")));
  EXPECT_FALSE(exists(temp("MY BBS")));

  // No attribute is applied: every file can be deleted and rewritten.
  struct stat st {};
  ASSERT_EQ(::stat(hostPath(temp("READONLY.TXT")).c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  // The entry's time: 04-03-95 10:20 local time.
  struct tm tm {};
  ::localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year, 95);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_mday, 4);
  EXPECT_EQ(tm.tm_hour, 10);
  EXPECT_EQ(tm.tm_min, 20);
}

TEST_F(RoundTripTest, AMemberTooLargeToInflateInOnePieceStreamsAndComesBackWhole) {
  const std::string big = pattern((4u << 20) + 4096);
  writeLibzipArchive(hostPath("ARC/BIG.ZIP"),
                     {{"BIG.TXT", big, false, 0x20}, {"SMALL.TXT", pattern(100), false, 0x20}}, "");
  auto streams = extract("C:\\ARC\\BIG.ZIP");
  EXPECT_EQ(streams.error, "");
  EXPECT_EQ(readFile(temp("BIG.TXT")), big);
  EXPECT_EQ(readFile(temp("SMALL.TXT")), pattern(100));
}

TEST_F(RoundTripTest, WithoutALabelEntryTheDrivesLabelStays) {
  writeLibzipArchive(hostPath("ARC/GAME.ZIP"), members());
  dos::setVolumeLabel("MISSING_VOL");
  extract("C:\\ARC\\GAME.ZIP");
  EXPECT_EQ(dos::volumeLabel(), "MISSING_VOL");
}

// A label the volume report could not give back whole (a comma or a quote
// ends a value there) never reaches the drive, and the archive is not rebuilt.
TEST_F(RoundTripTest, ALabelHoldingACommaOrQuoteIsRefused) {
  for (const std::string label : {"OASIS,BBS", "SAY\"HI\""}) {
    writeLibzipArchive(hostPath("ARC/GAME.ZIP"), members(), label);
    dos::setVolumeLabel("MISSING_VOL");
    const auto streams = extract("C:\\ARC\\GAME.ZIP");
    EXPECT_EQ(dos::volumeLabel(), "MISSING_VOL") << label;
    EXPECT_NE(streams.error.find("volume label"), std::string::npos) << label << ": " << streams.error;
    moveAside("GAME.ZIP");
    rebuild("C:\\ARC\\GAME.ZIP", kBanner);
    EXPECT_FALSE(exists("ARC/GAME.ZIP")) << label;
    std::filesystem::remove(hostPath("ARC/ZAPWORK.ZIP"));
    std::filesystem::remove_all(hostPath("ZAPSWEEP/TEMPDIR"));
    std::filesystem::create_directories(hostPath("ZAPSWEEP/TEMPDIR"));
  }
}

TEST_F(RoundTripTest, RebuildWithNothingRemovedGivesEveryMemberBackByteForByte) {
  writeLibzipArchive(hostPath("ARC/GAME.ZIP"), members(), "MY BBS");
  auto before = readRawEntries(hostPath("ARC/GAME.ZIP"));
  extract("C:\\ARC\\GAME.ZIP");
  writeFile(temp("avextra.txt"), "house advert");
  moveAside("GAME.ZIP");
  auto streams = rebuild("C:\\ARC\\GAME.ZIP", kBanner);
  EXPECT_EQ(streams.error, "");
  ASSERT_TRUE(exists("ARC/GAME.ZIP"));
  EXPECT_TRUE(archiver::isCompleteZip(hostPath("ARC/GAME.ZIP")));

  auto after = readRawEntries(hostPath("ARC/GAME.ZIP"));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(readComment(hostPath("ARC/GAME.ZIP")), kComment);
  // The label first, taken from the drive.
  EXPECT_EQ(after[0].entry.name, "MY BBS");
  EXPECT_EQ(after[0].entry.externalAttributes & 0xff, 0x08u);
  EXPECT_EQ(after[0].entry.size, 0u);
  for (std::size_t i = 1; i < before.size(); ++i) {
    const auto& b = before[i].entry;
    const auto& a = after[i].entry;
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.method, b.method) << b.name;
    EXPECT_EQ(a.crc, b.crc) << b.name;
    EXPECT_EQ(a.size, b.size) << b.name;
    EXPECT_EQ(a.dosDate, b.dosDate) << b.name;
    EXPECT_EQ(a.dosTime, b.dosTime) << b.name;
    EXPECT_EQ(a.externalAttributes, b.externalAttributes) << b.name;
    EXPECT_EQ(after[i].raw, before[i].raw) << b.name;
  }
  // ZAPWORK.ZIP is left to the program.
  EXPECT_TRUE(exists("ARC/ZAPWORK.ZIP"));
}

TEST_F(RoundTripTest, RemovedMemberIsAbsentAndAChangedOneIsDeflatedAfresh) {
  writeLibzipArchive(hostPath("ARC/GAME.ZIP"), members());
  auto before = readRawEntries(hostPath("ARC/GAME.ZIP"));
  extract("C:\\ARC\\GAME.ZIP");
  fs::remove(hostPath(temp("README.TXT")));
  writeFile(temp("DATA.BIN"), "changed data");
  writeFile(temp("NEW.TXT"), pattern(100));
  moveAside("GAME.ZIP");
  EXPECT_EQ(rebuild("C:\\ARC\\GAME.ZIP", kBanner).error, "");

  auto after = readRawEntries(hostPath("ARC/GAME.ZIP"));
  std::vector<std::string> names;
  for (const auto& r : after) names.push_back(r.entry.name);
  // Unchanged members first, in their order; then the others.
  EXPECT_EQ(names, (std::vector<std::string>{"SUB/DEEP/NESTED.TXT", "NAME WITH BLANKS.TXT",
                                             "DOCS/VERYLONGNAME.TXT", "READONLY.TXT", "HIDDEN.SYS",
                                             "DATA.BIN", "NEW.TXT"}));
  EXPECT_EQ(after[5].entry.method, 8);
  EXPECT_EQ(after[5].entry.crc, testing_support::crc32Of("changed data"));
  EXPECT_EQ(after[6].entry.method, 8);
  EXPECT_EQ(after[2].raw, before[4].raw);
}

// In a scratch area held in memory, the rebuild looks for a file's member by
// the file's identity first: a member's file renamed over another member's
// name is that other member's name changed, never the first member copied.
TEST_F(RoundTripTest, InTheScratchAreaAFileRenamedOverAnotherMemberIsMadeAfresh) {
  writeLibzipArchive(hostPath("ARC/GAME.ZIP"),
                     {{"A.TXT", "alpha", true, 0x20}, {"B.TXT", "bravo", true, 0x20}, {"C.TXT", "charlie", true, 0x20}});
  auto before = readRawEntries(hostPath("ARC/GAME.ZIP"));
  fs::remove(hostPath("ZAPSWEEP/TEMPDIR"));
  dos::ScratchHost scratch(dos::installedHost(), hostPath("ZAPSWEEP"), {"TEMPDIR"}, {}, 1 << 20);
  dos::installHost(&scratch);
  struct Restore {
    ~Restore() { dos::installHost(nullptr); }
  } restore;
  dos::makeDirectory("\\ZAPSWEEP\\TEMPDIR");
  dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR");
  EXPECT_EQ(extract("C:\\ARC\\GAME.ZIP").error, "");
  const std::string held = hostPath("ZAPSWEEP/TEMPDIR/");
  ASSERT_EQ(dos::host().removeFile(held + "B.TXT"), 0);
  ASSERT_EQ(dos::host().renamePath(held + "A.TXT", held + "B.TXT"), 0);
  moveAside("GAME.ZIP");
  EXPECT_EQ(rebuild("C:\\ARC\\GAME.ZIP", kBanner).error, "");

  auto after = readRawEntries(hostPath("ARC/GAME.ZIP"));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].raw, before[2].raw);
  EXPECT_EQ(after[1].entry.name, "B.TXT");
  EXPECT_EQ(after[1].entry.crc, testing_support::crc32Of("alpha"));
}

TEST_F(RoundTripTest, InfoZipExtraFieldsAndUnixAttributesAreCopied) {
  writeFile("SRC/ONE.TXT", pattern(2000));
  writeFile("SRC/A LONGER NAME.DOC", pattern(50));
  std::string command = "cd '" + hostPath("SRC") + "' && zip -q -X0 ../ARC/STORE.ZIP ONE.TXT && " +
                        "zip -q ../ARC/INFO.ZIP ONE.TXT 'A LONGER NAME.DOC'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto before = readRawEntries(hostPath("ARC/INFO.ZIP"));
  ASSERT_EQ(before.size(), 2u);
  ASSERT_FALSE(before[0].localExtra.empty());
  extract("C:\\ARC\\INFO.ZIP");
  EXPECT_TRUE(exists(temp("A LONGER.DOC")));
  moveAside("INFO.ZIP");
  EXPECT_EQ(rebuild("C:\\ARC\\INFO.ZIP", "").error, "");
  auto after = readRawEntries(hostPath("ARC/INFO.ZIP"));
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after[i].entry.name, before[i].entry.name);
    EXPECT_EQ(after[i].raw, before[i].raw);
    EXPECT_EQ(after[i].localExtra, before[i].localExtra);
    EXPECT_EQ(after[i].entry.externalAttributes, before[i].entry.externalAttributes);
    EXPECT_EQ(after[i].entry.hostSystem(), before[i].entry.hostSystem());
  }
  EXPECT_EQ(readComment(hostPath("ARC/INFO.ZIP")), "");
}

TEST_F(RoundTripTest, ARebuildUnderAnotherNameDoesNotUseTheExtraction) {
  writeLibzipArchive(hostPath("ARC/GAME.ZIP"), members());
  extract("C:\\ARC\\GAME.ZIP");
  EXPECT_EQ(rebuild("C:\\ARC\\OTHER.ZIP", "").error, "");
  for (const auto& r : readRawEntries(hostPath("ARC/OTHER.ZIP")))
    EXPECT_EQ(r.entry.method, 8) << r.entry.name;
  // After forgetting, not even the same name copies.
  archiver::forgetExtraction();
  moveAside("GAME.ZIP");
  EXPECT_EQ(rebuild("c:\\arc\\game.zip", "").error, "");
  // A new name is taken as given.
  auto after = readRawEntries(hostPath("ARC/game.zip"));
  for (const auto& r : after) EXPECT_EQ(r.entry.method, 8) << r.entry.name;
}

TEST_F(RoundTripTest, RebuildWritesNothingOverAnotherArchiveOrFromNoFiles) {
  writeLibzipArchive(hostPath("ARC/GAME.ZIP"), members());
  writeLibzipArchive(hostPath("ARC/OTHER.ZIP"), members());
  std::string original = readFile("ARC/OTHER.ZIP");
  extract("C:\\ARC\\GAME.ZIP");
  // Only the archive that was extracted may be replaced.
  auto streams = rebuild("C:\\ARC\\OTHER.ZIP", kBanner);
  EXPECT_NE(streams.error, "");
  EXPECT_EQ(readFile("ARC/OTHER.ZIP"), original);
  fs::remove(hostPath("ARC/OTHER.ZIP"));

  fs::remove_all(hostPath(temp("")));
  makeDirectory(temp("EMPTY"));
  writeFile(temp("avextra.txt"), "only the advert");
  moveAside("GAME.ZIP");
  streams = rebuild("C:\\ARC\\GAME.ZIP", kBanner);
  EXPECT_NE(streams.error, "");
  EXPECT_FALSE(exists("ARC/GAME.ZIP"));
  EXPECT_EQ(treeOf(hostPath("ARC")), std::vector<std::string>{"ZAPWORK.ZIP"});
}

TEST_F(RoundTripTest, CommentStopsAtCharacter26OrAfter65535Bytes) {
  writeFile(temp("A.TXT"), "a");
  std::string banner(70000, '\xb0');
  EXPECT_EQ(rebuild("C:\\ARC\\LONG.ZIP", banner).error, "");
  EXPECT_EQ(readComment(hostPath("ARC/LONG.ZIP")), banner.substr(0, 65535));
  EXPECT_EQ(rebuild("C:\\ARC\\CUT.ZIP", "\x1a" + banner).error, "");
  EXPECT_EQ(readComment(hostPath("ARC/CUT.ZIP")), "");
}

// A failure after the temporary archive exists: the drive's label has the
// name of a file, which one archive cannot hold twice.
TEST_F(RoundTripTest, AFailedRebuildLeavesNoTemporaryFile) {
  writeFile(temp("MY BBS"), "a file named like the label");
  dos::setVolumeLabel("MY BBS");
  auto streams = rebuild("C:\\ARC\\GAME.ZIP", kBanner);
  EXPECT_NE(streams.error, "");
  EXPECT_TRUE(treeOf(hostPath("ARC")).empty());
}

TEST_F(RoundTripTest, ExclusionListIsMatchedWithoutCaseAgainstTheRelativePath) {
  writeFile(temp("AVEXTRA.TXT"), "advert");
  writeFile(temp("SUB/AVEXTRA.TXT"), "kept: another path");
  writeFile(temp("KEEP.TXT"), "keep");
  writeFile("ZAPSWEEP/ZAPCUT.LST", "avextra.txt\r\nkeep.txt \r\n");
  EXPECT_EQ(rebuild("C:\\ARC\\NEW.ZIP", "").error, "");
  auto after = readRawEntries(hostPath("ARC/NEW.ZIP"));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].entry.name, "SUB/AVEXTRA.TXT");
}

// An archive of more members than the rebuild writes in one batch: the
// label, the copies and the fresh files keep their order across the batches,
// and one left as it was comes out byte for byte.
TEST_F(RoundTripTest, AnArchiveOfManyMembersComesOutAsWrittenAtOnce) {
  std::vector<Member> many;
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "D%d/F%04d.TXT", i % 3, i);
    many.push_back({name, pattern(static_cast<std::size_t>(i % 40)), i % 2 == 0, 0x20});
  }
  writeLibzipArchive(hostPath("ARC/MANY.ZIP"), many, "MY BBS");
  const std::string original = readFile("ARC/MANY.ZIP");
  auto before = readRawEntries(hostPath("ARC/MANY.ZIP"));
  extract("C:\\ARC\\MANY.ZIP");
  moveAside("MANY.ZIP");
  EXPECT_EQ(rebuild("C:\\ARC\\MANY.ZIP", "").error, "");
  EXPECT_TRUE(readFile("ARC/MANY.ZIP") == original);
  fs::remove(hostPath("ARC/ZAPWORK.ZIP"));

  fs::remove(hostPath(temp("D1/F0100.TXT")));
  writeFile(temp("D2/F4001.TXT"), "changed");
  writeFile(temp("ADDED.TXT"), "added");
  moveAside("MANY.ZIP");
  EXPECT_EQ(rebuild("C:\\ARC\\MANY.ZIP", kBanner).error, "");
  EXPECT_TRUE(archiver::isCompleteZip(hostPath("ARC/MANY.ZIP")));
  EXPECT_EQ(readComment(hostPath("ARC/MANY.ZIP")), kComment);
  auto after = readRawEntries(hostPath("ARC/MANY.ZIP"));
  std::vector<std::string> expected;
  for (const auto& r : before)
    if (r.entry.name != "D1/F0100.TXT" && r.entry.name != "D2/F4001.TXT") expected.push_back(r.entry.name);
  expected.push_back("ADDED.TXT");
  expected.push_back("D2/F4001.TXT");
  std::vector<std::string> names;
  for (const auto& r : after) names.push_back(r.entry.name);
  EXPECT_TRUE(names == expected);
  EXPECT_EQ(after[3999].raw, before[4000].raw);
  EXPECT_EQ(after.back().entry.crc, testing_support::crc32Of("changed"));
}

// A name that an earlier member has is refused as it is in an archive of few
// members, whichever batch the two would fall in.
TEST_F(RoundTripTest, ANameTwiceAmongManyMembersIsRefused) {
  for (int i = 0; i < 3000; ++i) writeFile(temp("A/F" + std::to_string(i) + ".TXT"), "a");
  writeFile(temp("B/F1.TXT"), "b");
  const auto streams = run("pkzip", {"-r", "C:\\ARC\\NEW.ZIP", "*.*"});
  EXPECT_NE(streams.error.find("cannot add F1.TXT: File already exists"), std::string::npos) << streams.error;
  EXPECT_FALSE(exists("ARC/NEW.ZIP"));
}

}  // namespace
}  // namespace archiver_test
