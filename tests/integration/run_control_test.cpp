// Whole runs of the program on a drive made by the test: the run with no
// archive, and the start-up failures that end the run before the log opens.
#include <gtest/gtest.h>

#include <regex>

#include "support/board.h"
#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/zip_reader.h"

namespace {

using testing_support::runZapsweep;
using testing_support::WorkAreaFiles;
using testing_support::writeWorkArea;

// Regex text, not literal text: both check digits and separators only, because these runs use the
// real clock. A value such as 29:59:59 would match too.
const std::string kTime = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
const std::string kDate = "[01][0-9]-[0-3][0-9]-[0-9]{4}";

// GoogleTest builds a new fixture object for each test, so no test sees another's files, and the
// test bodies call the drive's own methods unqualified.
class RunControl : public TempDrive {};

TEST_F(RunControl, TargetWithoutArchivesLogsTheMissingListingAndEndsWithZero) {
  writeWorkArea(*this);
  writeFile(".volume-label", "DRIVEC");
  auto run = runZapsweep(root());
  EXPECT_EQ(run.exitStatus, 0) << run.output;

  const std::string log = readFile("ZAPSWEEP/RUN.LOG");
  // The doubled escapes leave one literal backslash in C:\FILES. regex_match must cover the whole
  // log, so an extra or missing line fails, and the misspelled "occured" is part of the bytes
  // compared.
  const std::regex expected(
      "ZAPSWEEP run on " + kTime + " on " + kDate + " on Target Directory C:\\\\FILES\r\n"
      "\r\n"
      "\\*\\*\\*\\* An error occured with the above file\r\n"
      " Please investigate and remove file from testing, and re-start\r\n"
      "\r\n"
      "ZAPSWEEP finished on " + kTime + " on " + kDate + "\r\n" +
      std::string(76, '_') + "\r\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;

  // The trap's line with member and archive empty, over the start of row 7.
  EXPECT_EQ(run.row(7).substr(0, 33), " ***** An Error Occured with  in ");
  // Twenty characters from column 60: the text takes 14, and the six blanks after the 0 must be
  // there as well.
  EXPECT_EQ(run.row(1).substr(60, 20), " Total ZIPs: 0      ");
  EXPECT_EQ(run.row(8).substr(0, 12), "Done !......");
  // The sentence is 43 characters long (21 + 8 for the time + 4 + 10 for the date), so the closing
  // " *" takes up the ten blanks that fill the 53.
  EXPECT_TRUE(std::regex_match(run.row(10).substr(0, 53),
                               std::regex("ZAPSWEEP finished on " + kTime + " on " + kDate + " *")))
      << run.row(10);
  EXPECT_EQ(run.cursorLine, "cursor 11 1");

  EXPECT_FALSE(exists("ZAPSWEEP/zapsweep.lst"));
  EXPECT_FALSE(exists("ZAPSWEEP/filelist.zap"));
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR"));
  EXPECT_FALSE(exists("ZAPSWEEP/zapsave.vol"));
  EXPECT_EQ(readFile(".volume-label"), "DRIVEC");
}

TEST_F(RunControl, SecondRunAppendsAfterTheFirstAndOverwritesAnEndMark) {
  writeWorkArea(*this);
  writeFile("ZAPSWEEP/RUN.LOG", "old line\r\n\x1a");
  ASSERT_EQ(runZapsweep(root()).exitStatus, 0);
  ASSERT_EQ(runZapsweep(root()).exitStatus, 0);
  const std::string log = readFile("ZAPSWEEP/RUN.LOG");
  // rfind with position 0 is a prefix test: the new header must begin exactly where the \x1a
  // stood, directly after the old line.
  EXPECT_EQ(log.rfind("old line\r\nZAPSWEEP run on ", 0), 0u) << log;
  EXPECT_EQ(log.find('\x1a'), std::string::npos);
  // Joins the last line of one run to the header of the next, so finding it proves that the second
  // run added its text right behind the first.
  const std::string underscores = std::string(76, '_') + "\r\nZAPSWEEP run on ";
  EXPECT_NE(log.find(underscores), std::string::npos);
}

struct StartUpFailure {
  const char* name;
  bool workArea;
  std::string config;  // empty: no zapsweep.cfg
  std::string message;
};

TEST_F(RunControl, StartUpFailuresAreFatalWithoutALogLine) {
  // The four-line row lacks the fifth line that the two log path rows have; those two differ from
  // each other only in the path on line two.
  const std::vector<StartUpFailure> cases = {
      {"missing configuration", true, "", "Bad file name or number"},
      {"four-line configuration", true, "C:\\FILES\r\nC:\\ZAPSWEEP\\RUN.LOG\r\n1000\r\nx\r\n",
       "Bad file name or number"},
      {"log path in a missing directory", true, "C:\\FILES\r\nC:\\NOWHERE\\RUN.LOG\r\n1000\r\nx\r\n500\r\n",
       "Bad file name or number"},
      {"empty log path", true, "C:\\FILES\r\n\r\n1000\r\nx\r\n500\r\n", "Bad file name or number"},
      {"missing work area", false, "", "Path not found"},
  };
  for (const StartUpFailure& c : cases) {
    // A drive of its own for each row, apart from the fixture's, so a log or directory from one
    // row cannot affect the checks of the next.
    TempDrive drive;
    if (c.workArea) {
      WorkAreaFiles files;
      files.config = c.config;
      writeWorkArea(drive, files);
      // An empty config means no file at all rather than an empty one, hence the removal after the
      // work area is written.
      if (c.config.empty()) std::remove(drive.hostPath("ZAPSWEEP/zapsweep.cfg").c_str());
    } else {
      // std::remove takes away a directory only while it is empty, so nothing may be put into
      // ZAPSWEEP before this.
      std::remove(drive.hostPath("ZAPSWEEP").c_str());
    }
    auto run = runZapsweep(drive.root());
    EXPECT_EQ(run.exitStatus, 255) << c.name;
    // The leading newline ties the message to the start of a line.
    EXPECT_NE(run.output.find("\n" + c.message + " in "), std::string::npos) << c.name << ": " << run.output;
    EXPECT_EQ(run.output.find("Hit any key"), std::string::npos) << c.name;
    EXPECT_FALSE(drive.exists("ZAPSWEEP/RUN.LOG")) << c.name;
    EXPECT_FALSE(drive.exists("NOWHERE")) << c.name;
  }
}

}  // namespace

namespace {

// A TEMPDIR left by a run cut short: its content never reaches an archive.
// One that cannot be made anew (here a file stands under its name) skips the
// archive's extraction, tests and rebuild, leaving the archive as it was.
TEST_F(RunControl, StaleWorkDirectoryNeverReachesAnArchive) {
  writeWorkArea(*this);
  testing_support::writeArchive(hostPath("FILES/A.ZIP"), {{"KEEP.TXT", "keep\r\n"}});
  writeFile("ZAPSWEEP/TEMPDIR/STALE.TXT", "left by a run cut short\r\n");
  writeFile("ZAPSWEEP/TEMPDIR/OLD/MORE.TXT", "more\r\n");
  ASSERT_EQ(runZapsweep(root()).exitStatus, 0);
  const auto rebuilt = testing_support::readArchive(hostPath("FILES/A.ZIP"));
  // Compares the complete list of names, so STALE.TXT or OLD/MORE.TXT slipping in fails as surely
  // as losing KEEP.TXT.
  EXPECT_EQ(rebuilt.names, std::vector<std::string>{"KEEP.TXT"});
  EXPECT_EQ(readFile("ZAPSWEEP/RUN.LOG").find("**** An error"), std::string::npos) << readFile("ZAPSWEEP/RUN.LOG");
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR"));
}

TEST_F(RunControl, WorkDirectoryThatCannotBeMadeSkipsTheArchive) {
  writeWorkArea(*this);
  testing_support::writeArchive(hostPath("FILES/A.ZIP"), {{"KEEP.TXT", "keep\r\n"}});
  const std::string original = readFile("FILES/A.ZIP");
  writeFile("ZAPSWEEP/TEMPDIR", "a file where the work directory goes");
  auto run = runZapsweep(root());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(readFile("FILES/A.ZIP"), original);
  const std::string log = readFile("ZAPSWEEP/RUN.LOG");
  // Both lines are searched as one string: the error has to follow the listing line directly, with
  // nothing logged between them.
  EXPECT_NE(log.find("A.ZIP was found and listed\r\n**** An error occured with the above file\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(readFile("ZAPSWEEP/TEMPDIR"), "a file where the work directory goes");
  EXPECT_FALSE(exists("ZAPSWEEP/zapcut.lst"));
}

}  // namespace
