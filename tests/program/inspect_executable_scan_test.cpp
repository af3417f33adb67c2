// The executable scan: which members are scanned, every 14-byte window of the
// member compared once in order of position (the last one at the step that
// finds the member exhausted), the byte counter's last value, and what a
// member that cannot be opened or lies outside TEMPDIR does.
#include <gtest/gtest.h>

#include "inspect/executable_scan.h"
#include "inspect_fixture.h"

namespace {

using inspect_test::InspectDrive;
using inspect_test::kBlankRow;
using inspect_test::kTrapLines;
using inspect_test::signatureList;

const std::string kFound = "-> TOOL.EXE was found in GAME.ZIP\r\n";

class ExecutableScan : public InspectDrive {
 protected:
  // The read steps over bytes written as TEMPDIR\TOOL.EXE.
  inspect::ReadSteps steps(const std::string& bytes, const run::SignatureList& signatures) {
    writeFile("ZAPSWEEP/TEMPDIR/TOOL.EXE", bytes);
    dos::openFile(run::kExecutableMemberFile, "\\zapsweep\\tempdir\\TOOL.EXE", dos::OpenMode::Binary);
    const inspect::ReadSteps result = inspect::readExecutableMember(signatures);
    dos::closeFile(run::kExecutableMemberFile);
    return result;
  }
};

struct StepCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> signatures;
  std::uint64_t steps;
  bool matched;
};

std::string bytesOf(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  return bytes;
}

TEST_F(ExecutableScan, WindowsAreComparedInOrderUpToTheLastFourteenBytes) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  const std::vector<StepCase> cases = {
      {"20 bytes, no match: counter ends at 21", twenty, {"XXXXXXXXXXXXXX"}, 21, false},
      {"first window matches at step 15", twenty, {"ABCDEFGHIJKLMN"}, 15, true},
      {"last 14 bytes match at the exhausted step", twenty, {"GHIJKLMNOPQRST"}, 21, true},
      {"a middle window", twenty, {"zzzzzzzzzzzzzz", "CDEFGHIJKLMNOP"}, 17, true},
      {"the earliest window wins, whatever the list order", twenty, {"FGHIJKLMNOPQRS", "BCDEFGHIJKLMNO"}, 16, true},
      {"14 bytes are compared once, at step 15", "ABCDEFGHIJKLMN", {"ABCDEFGHIJKLMN"}, 15, true},
      {"14 bytes without match", "ABCDEFGHIJKLMN", {"BCDEFGHIJKLMNO"}, 15, false},
      {"13 bytes are never compared", "ABCDEFGHIJKLM", {"ABCDEFGHIJKLM"}, 14, false},
      {"13 characters never match", twenty, {"ABCDEFGHIJKLM"}, 21, false},
      {"15 characters never match", twenty, {"ABCDEFGHIJKLMNO"}, 21, false},
      {"the never-match text", twenty + "fuckyouthisadschemeshit", {"fuckyouthisadschemeshit"}, 44, false},
      {"the exhausted step's 0 is never compared", "BCDEFGHIJKLMN", {std::string("BCDEFGHIJKLMN\0", 14)}, 14, false},
      {"case counts", twenty, {"abcdefghijklmn"}, 21, false},
      {"empty member: one step", "", {"ABCDEFGHIJKLMN"}, 1, false},
      {"no signatures", twenty, {}, 21, false},
      {"all 256 byte values", std::string("\xff\xfe\x01\x80\xdb\xb0\xfe\x1a\r\n,\" x", 14) + "Q",
       {std::string("\xff\xfe\x01\x80\xdb\xb0\xfe\x1a\r\n,\" x", 14)}, 15, true},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    run::SignatureList list;
    for (const std::string& s : c.signatures) list.entries.push_back(s);
    list.count = static_cast<float>(list.entries.size());
    const inspect::ReadSteps result = steps(c.bytes, list);
    EXPECT_EQ(result.steps, c.steps);
    EXPECT_EQ(result.matched, c.matched);
  }
}

TEST_F(ExecutableScan, WindowsAcrossAndAtTheEndOfReadChunksAreFound) {
  const std::size_t chunk = inspect::kReadChunk;
  const std::string member = bytesOf(2 * chunk);
  const struct {
    std::size_t firstByte;  // 1-based start of the matching window
  } windows[] = {{chunk - 13}, {chunk - 12}, {chunk - 6}, {chunk}, {chunk + 1}, {2 * chunk - 13}};
  for (const auto& w : windows) {
    std::string bytes = member;
    const std::string signature = "SIGNATURE_1234";
    bytes.replace(w.firstByte - 1, 14, signature);
    const inspect::ReadSteps result = steps(bytes, signatureList({signature}));
    EXPECT_TRUE(result.matched) << w.firstByte;
    EXPECT_EQ(result.steps, w.firstByte + 14) << w.firstByte;
  }
  const inspect::ReadSteps none = steps(member, signatureList({"SIGNATURE_1234"}));
  EXPECT_EQ(none.steps, 2 * chunk + 1);
  EXPECT_FALSE(none.matched);
}

struct EntryCase {
  const char* what;
  std::string name;
  std::string length;
  float adFlag;
  bool scanned;
};

TEST_F(ExecutableScan, EntryTestTakesUpperCaseExecutablesBelowTheLimit) {
  const std::vector<EntryCase> cases = {
      {"TOOL.EXE of 20 bytes", "TOOL.EXE", "20", 0, true},
      {"a .COM", "TOOL.COM", "20", 0, true},
      {"lower-case exe", "tool.exe", "20", 0, false},
      {"mixed case", "TOOL.Exe", "20", 0, false},
      {"a .BAT", "TOOL.BAT", "20", 0, false},
      {"no point", "TOOLEXE", "20", 0, true},
      {"length equal to the limit", "TOOL.EXE", "1000", 0, false},
      {"one byte below the limit", "TOOL.EXE", "999", 0, true},
      {"length not a number reads as 0", "TOOL.EXE", "Stored", 0, true},
      {"ad flag already set", "TOOL.EXE", "20", 1, false},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("ZAPSWEEP/TEMPDIR/" + c.name, "0123456789012345678");
    member(c.name, c.length, "--w+");
    run::state().adFlag = c.adFlag;
    const std::string before = log();
    inspect::scanExecutableMember();
    EXPECT_EQ(log(), before + (c.scanned ? "-> " + c.name + " was found in GAME.ZIP\r\n" : ""));
    EXPECT_EQ(run::state().adFlag, c.adFlag);
  }
  // A limit that is not a number lets nothing through.
  run::state().executableSizeLimit = "none";
  member("TOOL.EXE", "0");
  const std::string before = log();
  inspect::scanExecutableMember();
  EXPECT_EQ(log(), before);
}

TEST_F(ExecutableScan, AMatchSetsTheAdFlagAndRow12IsBlankedAfterwards) {
  run::state().executableSignatures = signatureList({"fuckyouthisadschemeshit", "MNOPQRSTUVWXYZ"});
  writeFile("ZAPSWEEP/TEMPDIR/TOOL.EXE", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  member("TOOL.EXE", "26");
  inspect::scanExecutableMember();
  EXPECT_EQ(run::state().adFlag, 1);
  EXPECT_EQ(log(), kFound);
  EXPECT_EQ(row(12), kBlankRow + " ");
  EXPECT_EQ(screen::console().cursorRow(), 13);
  EXPECT_FALSE(dos::isOpen(run::kExecutableMemberFile));
  EXPECT_TRUE(exists("ZAPSWEEP/TEMPDIR/TOOL.EXE"));
}

TEST_F(ExecutableScan, ALongTestingLineWrapsOntoRow13) {
  const std::string name = std::string(60, 'D') + "/TOOL.EXE";
  makeDirectory("ZAPSWEEP/TEMPDIR/" + std::string(60, 'D'));
  writeFile("ZAPSWEEP/TEMPDIR/" + name, "x");
  member(name, "1");
  inspect::scanExecutableMember();
  const std::string testing = "         Testing " + name + " found in ";
  EXPECT_EQ(row(13).substr(0, testing.size() - 80 + 8), testing.substr(80) + "GAME.ZIP");
  // Blanking leaves column 80 as the Testing line left it.
  EXPECT_EQ(row(12), kBlankRow + testing[79]);
}

TEST_F(ExecutableScan, AnOverflowingLengthIsScannedAsIfTheTestHadPassed) {
  run::state().executableSignatures = signatureList({"ABCDEFGHIJKLMN"});
  writeFile("ZAPSWEEP/TEMPDIR/TOOL.EXE", "ABCDEFGHIJKLMN");
  member("TOOL.EXE", "1E999");
  inspect::scanExecutableMember();
  EXPECT_EQ(log(), kTrapLines + kFound);
  EXPECT_EQ(run::state().adFlag, 1);
}

TEST_F(ExecutableScan, AMissingMemberIsReportedAndNeverCreated) {
  run::state().executableSignatures = signatureList({"ABCDEFGHIJKLMN"});
  member("TOOL.EXE", "20");
  inspect::scanExecutableMember();
  EXPECT_EQ(log(), kFound + kTrapLines);
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR/TOOL.EXE"));
  EXPECT_EQ(run::state().adFlag, 0);
  EXPECT_EQ(row(12), kBlankRow + " ");
  EXPECT_EQ(row(13).substr(0, 42), " ***** An Error Occured with TOOL.EXE in G");
  EXPECT_FALSE(dos::isOpen(run::kExecutableMemberFile));
}

TEST_F(ExecutableScan, AMemberNameThatLeavesTempdirIsABadFileName) {
  run::state().executableSignatures = signatureList({"ABCDEFGHIJKLMN"});
  writeFile("ZAPSWEEP/TOOL.EXE", "ABCDEFGHIJKLMN");
  writeFile("ZAPSWEEP/TEMPDIR/SUB/TOOL.EXE", "ABCDEFGHIJKLMN");
  for (const char* name : {"../TOOL.EXE", "SUB/../../TOOL.EXE", "\\ZAPSWEEP\\TOOL.EXE", "/ZAPSWEEP/TOOL.EXE",
                           "C:\\ZAPSWEEP\\TOOL.EXE", "C:TOOL.EXE", ".."}) {
    SCOPED_TRACE(name);
    member(std::string(name) + (std::string(name) == ".." ? "/TOOL.EXE" : ""), "14");
    const std::string before = log();
    inspect::scanExecutableMember();
    EXPECT_EQ(log(), before + "-> " + run::currentMember() + " was found in GAME.ZIP\r\n" + kTrapLines);
    EXPECT_EQ(run::state().adFlag, 0);
  }
  // A ".." that stays inside TEMPDIR names a member there.
  member("SUB/../SUB/TOOL.EXE", "14");
  inspect::scanExecutableMember();
  EXPECT_EQ(run::state().adFlag, 1);
}

// Each read step writes its count at row 12, column 1 and ends the line. The
// counter is shown once per chunk; what row 12 holds afterwards must be what
// writing every count in turn leaves, also where the count text grows
// narrower again (exponent form from ten million) and where the single-
// precision counter stops rising (2^24).
TEST_F(ExecutableScan, CoalescedCounterLeavesRow12AsEveryStepDoes) {
  const std::uint64_t ranges[][2] = {
      {0, 40},
      {9999990, 10000060},
      {10999950, 11000100},
      {12345600, 12345800},
      {16777190, 16777260},
  };
  for (const auto& range : ranges) {
    for (std::uint64_t stride : {1u, 3u, 7u, 64u}) {
      SCOPED_TRACE(std::to_string(range[0]) + " stride " + std::to_string(stride));
      screen::clearScreen();
      screen::moveCursor(12, 1);
      screen::writeLine("         Testing TOOL.EXE found in GAME.ZIP");
      // The state reached by every step up to range[0].
      inspect::showByteCounter(0, range[0]);
      screen::Console expected = screen::console();
      for (std::uint64_t k = range[0] + 1; k <= range[1]; ++k) {
        expected.moveCursor(12, 1);
        expected.writeText(screen::countText(inspect::byteCounterValue(k)));
        expected.lineEnd();
      }
      for (std::uint64_t k = range[0]; k < range[1]; k += stride) {
        inspect::showByteCounter(k, std::min(k + stride, range[1]));
      }
      EXPECT_EQ(screen::console().rowText(12), expected.rowText(12));
      EXPECT_EQ(screen::console().cursorRow(), expected.cursorRow());
      EXPECT_EQ(screen::console().cursorColumn(), expected.cursorColumn());
    }
  }
  EXPECT_EQ(inspect::byteCounterValue(16777216), 16777216.0f);
  EXPECT_EQ(inspect::byteCounterValue(16777217), 16777216.0f);
  EXPECT_EQ(inspect::byteCounterValue(5000000000ull), 16777216.0f);
}

}  // namespace
