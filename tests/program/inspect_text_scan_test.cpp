// The text scan: which members are read as text, the first 44 values of the
// member read as every text file is read, each cut to 80 characters and
// compared exactly with the text signatures, and what a member that cannot be
// opened does.
#include <gtest/gtest.h>

#include "inspect/text_scan.h"
#include "inspect_fixture.h"

namespace {

using inspect_test::InspectDrive;
using inspect_test::kBlankRow;
using inspect_test::kTrapLines;
using inspect_test::signatureList;

const std::string kFound = "-> README.TXT was found in GAME.ZIP\r\n";

std::string lines(int from, int to, const std::string& separator = "\r\n") {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + separator;
  return text;
}

struct ValueCase {
  const char* what;
  std::string member;
  std::string signature;
  bool matches;
};

class TextScan : public InspectDrive {};

TEST_F(TextScan, TheFirst44ValuesAreComparedExactly) {
  const std::string long81 = std::string(80, 'L') + "X";
  std::string commaLines;
  for (int i = 1; i <= 30; ++i) commaLines += "first " + std::to_string(i) + ",second " + std::to_string(i) + "\r\n";
  const std::vector<ValueCase> cases = {
      {"line 44 of 100", lines(1, 100), "line 44", true},
      {"line 45 of 100", lines(1, 100), "line 45", false},
      {"line 1", lines(1, 100), "line 1", true},
      {"the 43rd and last value", lines(1, 43), "line 43", true},
      {"the 44th and last value", lines(1, 44), "line 44", true},
      {"the 45th value of 45", lines(1, 45), "line 45", false},
      {"value 44 of 60, from comma lines", commaLines, "second 22", true},
      {"value 45 of 60, from comma lines", commaLines, "first 23", false},
      {"the whole comma line is no value", commaLines, "first 1,second 1", false},
      {"81 characters compare by their first 80", "x\r\n" + long81 + "\r\n", std::string(80, 'L'), true},
      {"exactly 80 characters", std::string(80, 'L') + "\r\n", std::string(80, 'L'), true},
      {"letter case counts", "Visit Our BBS\r\n", "visit our bbs", false},
      {"blanks around a line are not part of it", "   Visit our BBS   \r\n", "Visit our BBS", true},
      {"a quoted line", "\"Call, now\" tail\r\n", "Call, now", true},
      {"character 26 ends the member", "one\r\n\x1atwo\r\n", "two", false},
      {"line feeds alone make one value", "ab\ncd\n", "abcd", true},
      {"a last line without a line end", "one\r\nlast", "last", true},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    run::state().textSignatures = signatureList({"fuckyouthisadschemeshit", c.signature});
    run::state().adFlag = 0;
    writeFile("ZAPSWEEP/TEMPDIR/README.TXT", c.member);
    member("README.TXT", "100");
    inspect::scanTextMember();
    EXPECT_EQ(run::state().adFlag, c.matches ? 1 : 0);
    EXPECT_FALSE(dos::isOpen(run::kTextMemberFile));
  }
}

struct EntryCase {
  const char* what;
  std::string size;
  std::string attribute;
  float adFlag;
  bool scanned;
};

TEST_F(TextScan, EntryTestTakesSmallMembersWithAHyphenAttribute) {
  const std::vector<EntryCase> cases = {
      {"below the limit", "499", "--w-", 0, true},
      {"equal to the limit", "500", "--w-", 0, false},
      {"size not a number reads as 0", "Stored", "--w-", 0, true},
      {"attribute without hyphen at its end", "10", "--w+", 0, false},
      {"empty attribute", "10", "", 0, false},
      {"ad flag already set", "10", "--w-", 1, false},
  };
  run::state().textSignatures = signatureList({"nothing here"});
  writeFile("ZAPSWEEP/TEMPDIR/README.TXT", "hello\r\n");
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    member("README.TXT", "10", c.attribute, c.size);
    run::state().adFlag = c.adFlag;
    const std::string before = log();
    inspect::scanTextMember();
    EXPECT_EQ(log(), before + (c.scanned ? kFound : ""));
    EXPECT_EQ(run::state().adFlag, c.adFlag);
  }
  run::state().textSizeLimit = "none";
  member("README.TXT", "0");
  const std::string before = log();
  inspect::scanTextMember();
  EXPECT_EQ(log(), before);
}

TEST_F(TextScan, EmptyMembersAndEmptyListsCompareNothing) {
  for (const std::string bytes : {"", "\x1a" "advert\r\n"}) {
    run::state().textSignatures = signatureList({"advert"});
    writeFile("ZAPSWEEP/TEMPDIR/README.TXT", bytes);
    member("README.TXT", "10");
    inspect::scanTextMember();
    EXPECT_EQ(run::state().adFlag, 0);
    EXPECT_EQ(row(12), kBlankRow + " ");
  }
  run::state().textSignatures = signatureList({});
  writeFile("ZAPSWEEP/TEMPDIR/README.TXT", "advert\r\n");
  inspect::scanTextMember();
  EXPECT_EQ(run::state().adFlag, 0);
  EXPECT_EQ(log(), kFound + kFound + kFound);
}

TEST_F(TextScan, AnOverflowingSizeIsScannedAsIfTheTestHadPassed) {
  run::state().textSignatures = signatureList({"advert"});
  writeFile("ZAPSWEEP/TEMPDIR/README.TXT", "advert\r\n");
  member("README.TXT", "10", "--w-", "1D999");
  inspect::scanTextMember();
  EXPECT_EQ(log(), kTrapLines + kFound);
  EXPECT_EQ(run::state().adFlag, 1);
}

TEST_F(TextScan, AValueTooLongToReadIsTrappedInEachPassAndTheOtherValuesAreCompared) {
  // The value that cannot be read counts in the first pass and stays empty in
  // the second; the values after it are stored and compared.
  run::state().textSignatures = signatureList({"Call our board"});
  writeFile("ZAPSWEEP/TEMPDIR/README.TXT", std::string(40000, 'x') + "\r\nCall our board\r\n");
  member("README.TXT", "10");
  inspect::scanTextMember();
  EXPECT_EQ(log(), kFound + kTrapLines + kTrapLines);
  EXPECT_EQ(run::state().adFlag, 1);
  EXPECT_EQ(row(12), kBlankRow + " ");
  EXPECT_FALSE(dos::isOpen(run::kTextMemberFile));
}

TEST_F(TextScan, AMissingOrOutsideMemberIsReportedOnceAndNeverCreated) {
  run::state().textSignatures = signatureList({"advert"});
  writeFile("ZAPSWEEP/README.TXT", "advert\r\n");
  for (const char* name : {"README.TXT", "../README.TXT", "SUB/README.TXT"}) {
    SCOPED_TRACE(name);
    member(name, "10");
    const std::string before = log();
    inspect::scanTextMember();
    EXPECT_EQ(log(), before + "-> " + name + " was found in GAME.ZIP\r\n" + kTrapLines);
    EXPECT_EQ(run::state().adFlag, 0);
    EXPECT_EQ(row(12), kBlankRow + " ");
    EXPECT_FALSE(dos::isOpen(run::kTextMemberFile));
  }
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR/README.TXT"));
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR/SUB"));
}

}  // namespace
