// Warnings about the operator's files, on standard error, one line per file:
// each row sets up one mistake a sysop makes, checks the exact warning (and
// that no other line appears: the lists are read twice, the warning comes
// once), and checks that the run still reads the file as it always has.
// Then the run log paths that would write the log into an archive: the run
// ends before the log is opened, and the drive is left exactly as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "support/board.h"
#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/zip_reader.h"

namespace {

using testing_support::ProgramRun;
using testing_support::readArchive;
using testing_support::runZapsweep;
using testing_support::WorkAreaFiles;
using testing_support::writeArchive;
using testing_support::writeWorkArea;

const std::string kConfigTail = "1000\r\nx\r\n500\r\n";
const std::string kAdText = "Downloaded from The Digital Oasis BBS\r\n";

std::string lineEndWarning(const TempDrive& drive, const std::string& file, const std::string& reads) {
  const std::string host = "'" + drive.hostPath("ZAPSWEEP/" + file) + "'";
  return "zapsweep: " + file + ": " + reads + ". Lines here must end in CR LF: convert the file with unix2dos " +
         host + " (or sed -i 's/\\r*$/\\r/' " + host + ")\n";
}

// The members' names, sorted.
std::vector<std::string> membersOf(const TempDrive& drive, const std::string& archive) {
  std::vector<std::string> names = readArchive(drive.hostPath("FILES/" + archive)).names;
  std::sort(names.begin(), names.end());
  return names;
}

struct WarningCase {
  const char* name;
  std::function<void(WorkAreaFiles&)> files;
  std::function<std::string(const TempDrive&)> warning;  // the whole of standard error
  std::function<void(const TempDrive&, const ProgramRun&)> check;
};

void endsNormally(const TempDrive&, const ProgramRun& run) { EXPECT_EQ(run.exitStatus, 0) << run.output; }

TEST(Warnings, OneLinePerFileAndTheFileStillReadsAsBefore) {
  const std::vector<WarningCase> cases = {
      {"configuration with LF line ends",
       [](WorkAreaFiles& f) { f.config = "C:\\FILES\nC:\\ZAPSWEEP\\RUN.LOG\n1000\nx\n500\n"; },
       [](const TempDrive& d) {
         return lineEndWarning(d, "zapsweep.cfg",
                               "its 5 lines end in LF alone, so they read as one value: "
                               "\"C:\\FILESC:\\ZAPSWEEP\\RUN.LOG1000x500\"") +
                "zapsweep: Bad file name or number in startUp step 7: the configuration " +
                d.hostPath("ZAPSWEEP/zapsweep.cfg") +
                " could not be read (Input past end of file); it needs five lines, each ended by CR LF\n";
       },
       [](const TempDrive& d, const ProgramRun& run) {
         // One value, and the second read finds nothing: a fatal start.
         EXPECT_EQ(run.exitStatus, 255);
         EXPECT_NE(run.output.find("\nBad file name or number in startUp step 7\n"), std::string::npos) << run.output;
         EXPECT_FALSE(d.exists("ZAPSWEEP/RUN.LOG"));
       }},
      {"name list with LF line ends",
       [](WorkAreaFiles& f) { f.nameSignatures = "OTHER.TXT\nFILE_ID.DIZ\n"; },
       [](const TempDrive& d) {
         return lineEndWarning(d, "zapswfn.bad",
                               "its 2 lines end in LF alone, so they read as one value: \"OTHER.TXTFILE_ID.DIZ\"");
       },
       [](const TempDrive& d, const ProgramRun& run) {
         endsNormally(d, run);
         EXPECT_EQ(run.row(5).substr(60), "  Filenames: 1      ");
         EXPECT_EQ(membersOf(d, "GAME.ZIP"), (std::vector<std::string>{"ADS.TXT", "FILE_ID.DIZ", "README.TXT"}));
       }},
      {"text list with one LF line end among CR LF ones",
       [](WorkAreaFiles& f) { f.textSignatures = "A line\r\nB line\nC line\r\n"; },
       [](const TempDrive& d) {
         return lineEndWarning(d, "zapsweep.bad",
                               "1 line ends in LF alone, so each runs into the line after it; the first reads as "
                               "\"B lineC line\"");
       },
       [](const TempDrive& d, const ProgramRun& run) {
         endsNormally(d, run);
         EXPECT_EQ(run.row(3).substr(60), "  Text Sigs: 2      ");
       }},
      {"executable list with LF line ends",
       [](WorkAreaFiles& f) { f.executableSignatures = "OASIS BBS AD!!\nNIGHT OWL AD!!\n"; },
       [](const TempDrive& d) {
         return lineEndWarning(d, "zapswexe.bad",
                               "its 2 lines end in LF alone, so they read as one value: "
                               "\"OASIS BBS AD!!NIGHT OWL AD!!\"");
       },
       [](const TempDrive& d, const ProgramRun& run) {
         endsNormally(d, run);
         EXPECT_EQ(run.row(4).substr(60), "Execom Sigs: 1      ");
       }},
      {"volume list with LF line ends, a long first line cut in the warning",
       [](WorkAreaFiles& f) { f.volumeSignatures = std::string(70, 'V') + "\nOASIS_BBS\n"; },
       [](const TempDrive& d) {
         return lineEndWarning(d, "zapswvol.bad",
                               "its 2 lines end in LF alone, so they read as one value: \"" + std::string(60, 'V') +
                                   "...\"");
       },
       [](const TempDrive& d, const ProgramRun& run) {
         endsNormally(d, run);
         EXPECT_EQ(run.row(6).substr(60), "Bad Volumes: 1      ");
       }},
      {"a single LF at the very end changes nothing and is not warned of",
       [](WorkAreaFiles& f) { f.nameSignatures = "OTHER.TXT\r\nFILE_ID.DIZ\n"; },
       [](const TempDrive&) { return std::string(); },
       [](const TempDrive& d, const ProgramRun& run) {
         endsNormally(d, run);
         EXPECT_EQ(membersOf(d, "GAME.ZIP"), (std::vector<std::string>{"ADS.TXT", "README.TXT"}));
       }},
      {"executable size limit with a unit",
       [](WorkAreaFiles& f) { f.config = "C:\\FILES\r\nC:\\ZAPSWEEP\\RUN.LOG\r\n1K\r\nx\r\n500\r\n"; },
       [](const TempDrive&) {
         return std::string(
             "zapsweep: zapsweep.cfg: the executable size limit (value 3) \"1K\" is not a plain number of bytes; "
             "it reads as 1\n");
       },
       endsNormally},
      {"empty text size limit: no member gets the text scan",
       [](WorkAreaFiles& f) {
         f.config = "C:\\FILES\r\nC:\\ZAPSWEEP\\RUN.LOG\r\n1000\r\nx\r\n\r\n";
         f.textSignatures = kAdText;
       },
       [](const TempDrive&) {
         return std::string(
             "zapsweep: zapsweep.cfg: the text size limit (value 5) is empty; it reads as 0, so no member gets the "
             "text scan\n");
       },
       [](const TempDrive& d, const ProgramRun& run) {
         endsNormally(d, run);
         EXPECT_EQ(membersOf(d, "GAME.ZIP"), (std::vector<std::string>{"ADS.TXT", "FILE_ID.DIZ", "README.TXT"}));
       }},
      {"both limits, one too large to read",
       [](WorkAreaFiles& f) { f.config = "C:\\FILES\r\nC:\\ZAPSWEEP\\RUN.LOG\r\n&H10\r\nx\r\n1E999\r\n"; },
       [](const TempDrive&) {
         return std::string(
             "zapsweep: zapsweep.cfg: the executable size limit (value 3) \"&H10\" is not a plain number of bytes; "
             "it reads as 16\n"
             "zapsweep: zapsweep.cfg: the text size limit (value 5) \"1E999\" is not a plain number of bytes, and "
             "too large to read as a number: every test of it fails with \"Overflow\"\n");
       },
       [](const TempDrive& d, const ProgramRun& run) {
         // The archive meets the failure it was warned of, and the run says so.
         EXPECT_EQ(run.exitStatus, 1);
         (void)d;
       }},
      {"banner longer than a ZIP comment",
       [](WorkAreaFiles& f) { f.banner = std::string(70000, 'b'); },
       [](const TempDrive&) {
         return std::string(
             "zapsweep: zapsweep.ban: the banner is longer than a ZIP comment can hold (65,535 bytes): every rebuilt "
             "archive gets only its first 65,535 bytes as its comment\n");
       },
       [](const TempDrive& d, const ProgramRun& run) {
         endsNormally(d, run);
         EXPECT_EQ(readArchive(d.hostPath("FILES/GAME.ZIP")).comment, std::string(65535, 'b'));
       }},
      {"long banner whose end mark comes before the limit",
       [](WorkAreaFiles& f) { f.banner = "Cleaned by the board\r\n\x1a" + std::string(70000, 'b'); },
       [](const TempDrive&) { return std::string(); },
       [](const TempDrive& d, const ProgramRun& run) {
         endsNormally(d, run);
         EXPECT_EQ(readArchive(d.hostPath("FILES/GAME.ZIP")).comment, "Cleaned by the board\r\n");
       }},
      {"run log in the target directory",
       [](WorkAreaFiles& f) { f.config = "C:\\FILES\r\nC:\\FILES\\RUN.LOG\r\n" + kConfigTail; },
       [](const TempDrive&) {
         return std::string(
             "zapsweep: zapsweep.cfg: the run log C:\\FILES\\RUN.LOG (value 2) lies inside the target directory "
             "C:\\FILES, among the board's files; keep it outside\n");
       },
       [](const TempDrive& d, const ProgramRun& run) {
         endsNormally(d, run);
         EXPECT_NE(d.readFile("FILES/RUN.LOG").find("GAME.ZIP was found and listed"), std::string::npos);
       }},
      {"run log below the target directory, named in another case",
       [](WorkAreaFiles& f) { f.config = "C:\\FILES\r\nc:\\files\\logs\\run.log\r\n" + kConfigTail; },
       [](const TempDrive&) {
         return std::string(
             "zapsweep: zapsweep.cfg: the run log C:\\FILES\\LOGS\\run.log (value 2) lies inside the target "
             "directory C:\\FILES, among the board's files; keep it outside\n");
       },
       endsNormally},
      {"target directory that cannot be resolved: no warning, the run goes on",
       [](WorkAreaFiles& f) { f.config = "D:\\FILES\r\nC:\\ZAPSWEEP\\RUN.LOG\r\n" + kConfigTail; },
       [](const TempDrive&) { return std::string("zapsweep: Device unavailable: D: (startUp step 11)\n"); },
       [](const TempDrive&, const ProgramRun& run) { EXPECT_EQ(run.exitStatus, 1); }},
  };
  for (const WarningCase& c : cases) {
    TempDrive drive;
    WorkAreaFiles files;
    c.files(files);
    writeWorkArea(drive, files);
    drive.makeDirectory("FILES/LOGS");
    writeArchive(drive.hostPath("FILES/GAME.ZIP"),
                 {{"README.TXT", "Push the crates.\r\n"}, {"FILE_ID.DIZ", "ad"}, {"ADS.TXT", kAdText}});
    const auto run = runZapsweep(drive.root());
    // The warnings come first; what the run met afterwards has its own tests.
    EXPECT_EQ(run.errors.substr(0, c.warning(drive).size()), c.warning(drive)) << c.name;
    if (c.check == nullptr || run.exitStatus == 0) {
      EXPECT_EQ(run.errors, c.warning(drive)) << c.name;
    }
    if (c.check) {
      SCOPED_TRACE(c.name);
      c.check(drive, run);
    }
  }
}

struct RefusedLog {
  const char* name;
  std::string logPath;
  std::string why;
  bool linkLogToArchive = false;
};

TEST(Warnings, RunLogNamingAnArchiveEndsTheRunWithTheDriveAsFound) {
  const std::vector<RefusedLog> cases = {
      {"an archive of the target", "C:\\FILES\\GAME.ZIP", "C:\\FILES\\GAME.ZIP (value 2) names a ZIP archive (*.ZIP)"},
      {"the same in another case", "c:\\files\\game.zip", "C:\\FILES\\GAME.ZIP (value 2) names a ZIP archive (*.ZIP)"},
      {"a new *.ZIP anywhere", "C:\\ZAPSWEEP\\NEW.ZIP", "C:\\ZAPSWEEP\\NEW.ZIP (value 2) names a ZIP archive (*.ZIP)"},
      {"a log file linked to an archive", "C:\\ZAPSWEEP\\RUN.LOG",
       "C:\\ZAPSWEEP\\RUN.LOG (value 2) names a file that holds a ZIP archive", true},
  };
  for (const RefusedLog& c : cases) {
    TempDrive drive;
    WorkAreaFiles files;
    files.config = "C:\\FILES\r\n" + c.logPath + "\r\n" + kConfigTail;
    files.nameSignatures = "FILE_ID.DIZ\r\n";
    writeWorkArea(drive, files);
    drive.writeFile(".volume-label", "DRIVEC");
    writeArchive(drive.hostPath("FILES/GAME.ZIP"), {{"README.TXT", "Push the crates.\r\n"}, {"FILE_ID.DIZ", "ad"}});
    if (c.linkLogToArchive) {
      ASSERT_EQ(::link(drive.hostPath("FILES/GAME.ZIP").c_str(), drive.hostPath("ZAPSWEEP/RUN.LOG").c_str()), 0);
    }
    const auto before = drive.snapshot(false);
    const auto run = runZapsweep(drive.root());
    EXPECT_EQ(run.exitStatus, 255) << c.name;
    EXPECT_EQ(run.errors, "zapsweep: zapsweep.cfg: the run log " + c.why +
                                   ", which the log would be written into; the run ends before changing anything\n")
        << c.name;
    EXPECT_NE(run.output.find("\nBad file name or number in startUp step 8\n"), std::string::npos)
        << c.name << ": " << run.output;
    // The label is back, the saved report gone, the archive whole.
    EXPECT_EQ(drive.snapshot(false), before) << c.name;
  }
}

}  // namespace
