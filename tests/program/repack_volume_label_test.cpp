// The volume label guard. A scripted interpreter shows the answer files handed
// to the label command and feeds chosen volume reports; the built-in vol and
// label commands carry the round trip of a whole run: the drive's own label
// saved and given back, an advertising archive label replaced by the
// placeholder, any other label kept.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "outside/command_line.h"
#include "outside/run_command.h"
#include "repack/volume_label.h"
#include "repack_test_support.h"
#include "support/zip_reader.h"

namespace {

using repack_test::RepackDrive;
using repack_test::trapCount;

const std::string kPlaceholderAnswer = std::string("MISSING_VOL\r\r\n\r\r\n");

void setVolumeSignatures(const std::vector<std::string>& entries) {
  run::state().volumeSignatures.entries = entries;
  run::state().volumeSignatures.count = static_cast<float>(entries.size());
}

// vol writes the report `report` (printf format); label keeps a copy of its
// answer file as F.seen.
std::string scriptedVolumeCommands(const std::string& report) {
  return "vol*) printf '" + report + "' > \"${line#*> }\" ;;\n"
         "label*) f=\"${line#*< }\"; cp \"$f\" \"$f.seen\" ;;";
}

using LabelGuard = RepackDrive;

TEST_F(LabelGuard, StartUpSavesTheReportAndAppliesThePlaceholderWithA17ByteAnswerFile) {
  scriptInterpreter(scriptedVolumeCommands("\\r\\n Volume in drive C is DRIVEC\\r\\n"));
  repack::saveDriveLabel();

  EXPECT_EQ(commands(), "vol > zapsave.vol\nlabel < zapsave1.vol\n");
  const std::string answer = readFile("ZAPSWEEP/zapsave1.vol.seen");
  EXPECT_EQ(answer.size(), 17u);
  EXPECT_EQ(answer, kPlaceholderAnswer);
  EXPECT_FALSE(exists("ZAPSWEEP/zapsave1.vol"));
  EXPECT_EQ(readFile("ZAPSWEEP/zapsave.vol"), "\r\n Volume in drive C is DRIVEC\r\n");
}

// Without a whole saved report the finish could not give the drive its own
// label back, so the placeholder never goes on.
TEST_F(LabelGuard, StartUpWithoutAWholeReportLeavesTheDriveAlone) {
  dos::setVolumeLabel("DRIVEC");
  scriptInterpreter("vol*) : > \"${line#*> }\" ;;");
  repack::saveDriveLabel();
  EXPECT_EQ(commands(), "vol > zapsave.vol\n");
  EXPECT_EQ(dos::volumeLabel(), "DRIVEC");
  EXPECT_EQ(trapCount(log()), 1);
}

// The saved report stays until its label is really back on the drive, so that
// a finish whose label command did nothing leaves it for the next run.
TEST_F(LabelGuard, FinishKeepsTheSavedReportUntilTheLabelIsBack) {
  writeFile("ZAPSWEEP/zapsave.vol", "\r\n Volume in drive C is DRIVEC\r\n");
  dos::setVolumeLabel("MISSING_VOL");
  scriptInterpreter("");
  repack::restoreDriveLabel();
  EXPECT_EQ(dos::volumeLabel(), "MISSING_VOL");
  EXPECT_TRUE(exists("ZAPSWEEP/zapsave.vol"));

  ::unsetenv("COMSPEC");
  repack::saveDriveLabel();
  repack::restoreDriveLabel();
  EXPECT_EQ(dos::volumeLabel(), "DRIVEC");
  EXPECT_FALSE(exists("ZAPSWEEP/zapsave.vol"));
  EXPECT_EQ(trapCount(log()), 0);
}

struct CheckCase {
  const char* name;
  std::string reportLine;  // the report's second line, printf format
  std::vector<std::string> signatures;
  std::string answerLabel;  // the first line of the answer file, before its CR
  std::string logLines;     // the log apart from the trap's lines
  int traps;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }


class LabelCheck : public RepackDrive, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(LabelCheck, JudgesTheReadLabelAndAppliesTheChosenOne) {
  const CheckCase& c = GetParam();
  makeDirectory("ZAPSWEEP/TEMPDIR");
  dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR");
  scriptInterpreter(scriptedVolumeCommands("\\r\\n" + c.reportLine + "\\r\\n"));
  setVolumeSignatures(c.signatures);
  screen::moveCursor(11, 1);

  repack::checkArchiveLabel();

  EXPECT_EQ(commands(), "vol > zapsave2.vol\nlabel < zapsave2.vol\n");
  EXPECT_EQ(readFile("ZAPSWEEP/TEMPDIR/zapsave2.vol.seen"), c.answerLabel + "\r\r\n\r\r\n");
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR/zapsave2.vol"));
  std::string logText = log();
  EXPECT_EQ(trapCount(logText), c.traps);
  for (std::size_t at; (at = logText.find(repack_test::kTrapLines)) != std::string::npos;) {
    logText.erase(at, repack_test::kTrapLines.size());
  }
  EXPECT_EQ(logText, c.logLines);
  EXPECT_EQ(run::state().labelValue, "");
  EXPECT_EQ(run::state().readLabel, "");
  EXPECT_EQ(screen::console().cursorRow(), 11);
  EXPECT_EQ(screen::console().cursorColumn(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelCheck,
    ::testing::Values(
        CheckCase{"AdvertisingLabel", " Volume in drive C is GAMEBBS", {"OTHER", "GAMEBBS"}, "MISSING_VOL",
                  "--> Volume Label GAMEBBS Was an BBS ad !\r\n", 0},
        CheckCase{"TwoMatchingSignaturesGiveOneLine", " Volume in drive C is GAMEBBS",
                  {"GAMEBBS", "OTHER", "GAMEBBS"}, "MISSING_VOL",
                  "--> Volume Label GAMEBBS Was an BBS ad !\r\n", 0},
        CheckCase{"MatchIsExact", " Volume in drive C is GAMEBBS", {"gamebbs", "GAMEBBS ", " GAMEBBS"},
                  "GAMEBBS", "", 0},
        CheckCase{"EmptySignatureList", " Volume in drive C is GAMEBBS", {}, "GAMEBBS", "", 0},
        CheckCase{"ReportOf21CharactersGivesTheEmptyLabel", " Drive C has no label. ", {"X"}, "", "", 0},
        CheckCase{"ShortReportIsAppliedWholeAfterOneFailure", "   ABCDEFGHIJ", {"X"}, "ABCDEFGHIJ", "", 1}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A drive's label holds at most 11 characters, so a longer label stored in an
// archive reaches the drive, and the check, cut to its first 11; an operator's
// volume signature of those 11 characters catches it.
TEST_F(LabelGuard, ALongArchiveLabelIsJudgedAsTheDriveCarriesIt) {
  testing_support::writeArchive(hostPath("FILES/GAME.ZIP"), {{"README.TXT", "x"}}, "CALL OUR BBS NOW");
  setVolumeSignatures({"CALL OUR BB"});
  makeDirectory("ZAPSWEEP/TEMPDIR");
  dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR");
  outside::runCommand(outside::extractCommand("C:\\FILES", "GAME.ZIP"));
  EXPECT_EQ(dos::volumeLabel(), "CALL OUR BB");
  dos::deleteFile("README.TXT");
  screen::moveCursor(11, 1);

  repack::checkArchiveLabel();

  EXPECT_EQ(dos::volumeLabel(), "MISSING_VOL");
  EXPECT_EQ(log(), "--> Volume Label CALL OUR BB Was an BBS ad !\r\n");
}

// A whole run's labels through the built-in vol and label commands: the drive's
// own label comes back at the finish, whatever the archives carried; an
// archive whose label is a volume signature leaves the placeholder on the
// drive for its rebuild, any other label (the placeholder for an archive
// without one) stays.
struct RoundTripCase {
  const char* name;
  std::string ownLabel;
  std::string labelAtStart;  // differs from ownLabel after a run cut short
  std::string savedReport;   // zapsave.vol left by that run; "" for none
};
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }


class LabelRoundTrip : public RepackDrive, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(LabelRoundTrip, DriveEndsWithItsOwnLabel) {
  const RoundTripCase& c = GetParam();
  dos::setVolumeLabel(c.labelAtStart);
  if (!c.savedReport.empty()) writeFile("ZAPSWEEP/zapsave.vol", c.savedReport);
  setVolumeSignatures({"ADBBS"});

  repack::saveDriveLabel();
  EXPECT_EQ(dos::volumeLabel(), "MISSING_VOL");

  struct Archive {
    std::string extractedLabel;  // what the extraction left on the drive
    std::string rebuiltLabel;    // what the check leaves for the rebuild
    std::string log;
  } archives[] = {
      {"ADBBS", "MISSING_VOL", "--> Volume Label ADBBS Was an BBS ad !\r\n"},
      {"MYDISK", "MYDISK", ""},
      {"MISSING_VOL", "MISSING_VOL", ""},
  };
  for (const Archive& a : archives) {
    SCOPED_TRACE(a.extractedLabel);
    const std::size_t logBefore = log().size();
    makeDirectory("ZAPSWEEP/TEMPDIR");
    dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR");
    dos::setVolumeLabel(a.extractedLabel);
    repack::checkArchiveLabel();
    EXPECT_EQ(dos::volumeLabel(), a.rebuiltLabel);
    dos::changeDirectory("\\ZAPSWEEP");
    dos::removeDirectory("\\ZAPSWEEP\\TEMPDIR");
    repack::resetDriveLabel();
    EXPECT_EQ(dos::volumeLabel(), "MISSING_VOL");
    EXPECT_EQ(log().substr(logBefore), a.log);
  }

  repack::restoreDriveLabel();
  EXPECT_EQ(dos::volumeLabel(), c.ownLabel);
  EXPECT_EQ(trapCount(log()), 0);
  for (const char* file : {"zapsave.vol", "zapsave1.vol", "zapsave2.vol"}) {
    EXPECT_FALSE(exists(std::string("ZAPSWEEP/") + file)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelRoundTrip,
    ::testing::Values(RoundTripCase{"OwnLabel", "DRIVEC", "DRIVEC", ""},
                      RoundTripCase{"NoLabel", "", "", ""},
                      RoundTripCase{"ReportKeptFromARunCutShort", "DRIVEC", "MISSING_VOL",
                                    "\r\n Volume in drive C is DRIVEC\r\n"},
                      RoundTripCase{"ReportCutShortWhileWrittenIsMadeAnew", "DRIVEC", "DRIVEC", "\r\n"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

}  // namespace
