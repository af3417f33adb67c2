// Member screening: the order of the tests and their guards, the verdict's two
// log lines and the deletion, the ad flag back at 0 after every member, and a
// deletion that fails or would leave TEMPDIR.
#include <gtest/gtest.h>

#include "inspect/screening.h"
#include "inspect_fixture.h"

namespace {

using inspect_test::InspectDrive;
using inspect_test::kBlankRow;
using inspect_test::kTrapLines;
using inspect_test::signatureList;

std::string verdictLines(const std::string& name) {
  return "--> " + name + " was an AD File !\r\n--> " + name + " was deleted from GAME.ZIP\r\n";
}

class Screening : public InspectDrive {};

TEST_F(Screening, AZeroByteMemberIsJudgedByThatTestAlone) {
  run::state().nameSignatures = signatureList({"EMPTY.COM"});
  writeFile("ZAPSWEEP/TEMPDIR/EMPTY.COM", "");
  member("EMPTY.COM", "0");
  inspect::screenMember();
  EXPECT_EQ(log(), "-->EMPTY.COM was a 0 Byte File ! \r\n" + verdictLines("EMPTY.COM"));
  EXPECT_EQ(row(11), "EMPTY.COM was a 0 Byte File !" + std::string(51, ' '));
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR/EMPTY.COM"));
  EXPECT_EQ(run::state().adFlag, 0);
}

TEST_F(Screening, AZeroLengthWithoutTheHyphenGoesOnlyToTheExecutableScan) {
  run::state().nameSignatures = signatureList({"EMPTY.COM"});
  writeFile("ZAPSWEEP/TEMPDIR/EMPTY.COM", "");
  member("EMPTY.COM", "", "--w+");
  inspect::screenMember();
  EXPECT_EQ(log(), "-> EMPTY.COM was found in GAME.ZIP\r\n");
  EXPECT_TRUE(exists("ZAPSWEEP/TEMPDIR/EMPTY.COM"));
}

TEST_F(Screening, NameSignaturesMatchTheWholePathExactly) {
  run::state().nameSignatures = signatureList({"bbsad.txt", "BBSAD.TXT", "DIR/AD.TXT"});
  const struct {
    std::string name;
    bool deleted;
  } cases[] = {{"BBSAD.TXT", true}, {"DIR/BBSAD.TXT", false}, {"Bbsad.txt", false}, {"DIR/AD.TXT", true},
               {"AD.TXT", false}};
  run::state().textSizeLimit = "0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("ZAPSWEEP/TEMPDIR/" + c.name, "x");
    member(c.name, "1");
    const std::string before = log();
    inspect::screenMember();
    EXPECT_EQ(log(), before + (c.deleted ? verdictLines(c.name) : ""));
    EXPECT_EQ(exists("ZAPSWEEP/TEMPDIR/" + c.name), !c.deleted);
    EXPECT_EQ(run::state().adFlag, 0);
    EXPECT_EQ(row(12), kBlankRow + " ");
  }
}

TEST_F(Screening, TheScansRunInOrderAndAMatchSkipsTheRest) {
  run::state().executableSignatures = signatureList({"ADVERTISEMENT!"});
  run::state().textSignatures = signatureList({"Call our board"});
  writeFile("ZAPSWEEP/TEMPDIR/AD.COM", "xxADVERTISEMENT!xx\r\nCall our board\r\n");
  writeFile("ZAPSWEEP/TEMPDIR/TEXT.COM", "Call our board\r\n");
  writeFile("ZAPSWEEP/TEMPDIR/KEEP.COM", "nothing\r\n");
  for (const char* name : {"AD.COM", "TEXT.COM", "KEEP.COM"}) {
    member(name, "30");
    inspect::screenMember();
  }
  EXPECT_EQ(log(),
            "-> AD.COM was found in GAME.ZIP\r\n" + verdictLines("AD.COM") +
                "-> TEXT.COM was found in GAME.ZIP\r\n-> TEXT.COM was found in GAME.ZIP\r\n" +
                verdictLines("TEXT.COM") +
                "-> KEEP.COM was found in GAME.ZIP\r\n-> KEEP.COM was found in GAME.ZIP\r\n");
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR/AD.COM"));
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR/TEXT.COM"));
  EXPECT_TRUE(exists("ZAPSWEEP/TEMPDIR/KEEP.COM"));
}

TEST_F(Screening, AFailedDeletionIsTrappedAfterTheVerdictLinesAndTheFlagIsCleared) {
  run::state().nameSignatures = signatureList({"GONE.TXT", "../KEEP.TXT", "SUB/../../KEEP.TXT"});
  writeFile("ZAPSWEEP/KEEP.TXT", "keep");
  for (const char* name : {"GONE.TXT", "../KEEP.TXT", "SUB/../../KEEP.TXT"}) {
    SCOPED_TRACE(name);
    member(name, "5");
    const std::string before = log();
    inspect::screenMember();
    EXPECT_EQ(log(), before + verdictLines(name) + kTrapLines);
    EXPECT_EQ(run::state().adFlag, 0);
  }
  EXPECT_TRUE(exists("ZAPSWEEP/KEEP.TXT"));
  // The next member is screened as usual.
  writeFile("ZAPSWEEP/TEMPDIR/OTHER.TXT", "x");
  member("OTHER.TXT", "1");
  const std::string before = log();
  inspect::screenMember();
  EXPECT_EQ(log(), before + "-> OTHER.TXT was found in GAME.ZIP\r\n");
  EXPECT_TRUE(exists("ZAPSWEEP/TEMPDIR/OTHER.TXT"));
}

TEST_F(Screening, AReadOnlyMemberStaysAndTheTrapReportsIt) {
  run::state().nameSignatures = signatureList({"LOCKED.TXT"});
  writeFile("ZAPSWEEP/TEMPDIR/LOCKED.TXT", "x");
  dos::setReadOnly("\\ZAPSWEEP\\TEMPDIR\\LOCKED.TXT", true);
  member("LOCKED.TXT", "1");
  inspect::screenMember();
  EXPECT_EQ(log(), verdictLines("LOCKED.TXT") + kTrapLines);
  EXPECT_TRUE(exists("ZAPSWEEP/TEMPDIR/LOCKED.TXT"));
  EXPECT_EQ(run::state().adFlag, 0);
}

}  // namespace
