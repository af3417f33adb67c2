// Whole runs over small boards, checked against the exact run log, the screen
// dump and the rebuilt archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "support/board.h"
#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/zip_builder.h"
#include "support/zip_reader.h"

namespace {

using testing_support::readArchive;
using testing_support::runZapsweep;
using testing_support::WorkAreaFiles;
using testing_support::writeArchive;
using testing_support::writeWorkArea;

const std::string kTime = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
const std::string kDate = "[01][0-9]-[0-3][0-9]-[0-9]{4}";

// The log with its times and dates replaced, so it can be compared exactly.
std::string withoutClock(const std::string& log) {
  return std::regex_replace(std::regex_replace(log, std::regex(kTime), "TT:TT:TT"), std::regex(kDate),
                            "DD-DD-DDDD");
}

std::string program(const std::string& marker, std::size_t size) {
  std::string bytes = "\xB4\x09\xBA\x0C\x01\xCD\x21";
  bytes += marker;
  while (bytes.size() < size) bytes.push_back(static_cast<char>('A' + bytes.size() % 23));
  return bytes;
}

class WholeRun : public TempDrive {};

// A board's advertising program in a game archive: found by its executable
// signature, logged, deleted, and the archive rebuilt without it, with the
// operator's banner as its comment.
TEST_F(WholeRun, GameArchiveLosesItsAdvertisingProgram) {
  WorkAreaFiles files;
  files.executableSignatures = "OASIS BBS AD!!\r\n";
  files.banner = "\xDB\xDB Cleaned by NIGHT OWL \xDB\xDB\r\n";
  writeWorkArea(*this, files);
  const std::string readme = "Push the crates.\r\nLevel 1\r\n";
  writeArchive(hostPath("FILES/GAME.ZIP"),
               {{"README.TXT", readme}, {"BBSAD.COM", program("OASIS BBS AD!! call", 300)}});

  auto run = runZapsweep(root());
  ASSERT_EQ(run.exitStatus, 0) << run.output;

  EXPECT_EQ(withoutClock(readFile("ZAPSWEEP/RUN.LOG")),
            "ZAPSWEEP run on TT:TT:TT on DD-DD-DDDD on Target Directory C:\\FILES\r\n"
            "\r\n"
            "GAME.ZIP was found and listed\r\n"
            "-> README.TXT was found in GAME.ZIP\r\n"
            "-> BBSAD.COM was found in GAME.ZIP\r\n"
            "--> BBSAD.COM was an AD File !\r\n"
            "--> BBSAD.COM was deleted from GAME.ZIP\r\n"
            "\r\n"
            "ZAPSWEEP finished on TT:TT:TT on DD-DD-DDDD\r\n" +
                std::string(76, '_') + "\r\n");

  const auto rebuilt = readArchive(hostPath("FILES/GAME.ZIP"));
  ASSERT_TRUE(rebuilt.opened);
  EXPECT_EQ(rebuilt.names, std::vector<std::string>{"README.TXT"});
  EXPECT_EQ(rebuilt.data.at("README.TXT"), readme);
  EXPECT_EQ(rebuilt.comment, files.banner);
  EXPECT_EQ(rebuilt.label, "MISSING_VOL");

  EXPECT_EQ(run.row(1).substr(60), " Total ZIPs: 1      ");
  EXPECT_EQ(run.row(2).substr(60), "Doing File#: 1      ");
  EXPECT_EQ(run.row(10).substr(0, 21), "ZAPSWEEP finished on ");
  EXPECT_EQ(run.cursorLine, "cursor 11 1");
  EXPECT_FALSE(exists("FILES/zapwork.zip"));
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR"));
  EXPECT_FALSE(exists("ZAPSWEEP/zapcut.lst"));
  EXPECT_FALSE(exists(".volume-label"));
}

// Several archives: a text banner, an empty marker, a name signature, an
// advertising label, a long name corrected, an advertisement in a directory
// that becomes empty, and one archive with nothing to remove.
TEST_F(WholeRun, BoardOfSeveralArchives) {
  WorkAreaFiles files;
  files.textSignatures = "Downloaded from The Digital Oasis BBS\r\n";
  files.nameSignatures = "OASIS.NFO\r\n";
  files.volumeSignatures = "OASIS_BBS\r\n";
  writeWorkArea(*this, files);
  writeFile(".volume-label", "DRIVEC");
  const std::string manual = "Chapter 1\r\nChapter 2\r\n";
  writeArchive(hostPath("FILES/DOCS.ZIP"),
               {{"MANUAL/INTRO.TXT", manual}, {"ADS/BBSLIST.TXT", "Downloaded from The Digital Oasis BBS\r\n"}},
               "OASIS_BBS");
  writeArchive(hostPath("FILES/TOOLS.ZIP"),
               {{"ASSEMBLYTUTORIAL.TXT", "mov ax,bx\r\n"}, {"OASIS.NFO", "x\r\n"}, {"MARK.---", ""}},
               "TOOLDISK");
  writeArchive(hostPath("FILES/PLAIN.ZIP"), {{"A.TXT", "alpha\r\n"}});

  auto run = runZapsweep(root());
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = withoutClock(readFile("ZAPSWEEP/RUN.LOG"));
  EXPECT_EQ(log,
            "ZAPSWEEP run on TT:TT:TT on DD-DD-DDDD on Target Directory C:\\FILES\r\n"
            "\r\n"
            "DOCS.ZIP was found and listed\r\n"
            "-> MANUAL/INTRO.TXT was found in DOCS.ZIP\r\n"
            "-> ADS/BBSLIST.TXT was found in DOCS.ZIP\r\n"
            "--> ADS/BBSLIST.TXT was an AD File !\r\n"
            "--> ADS/BBSLIST.TXT was deleted from DOCS.ZIP\r\n"
            "--> Kill Empty Dir :C:\\ZAPSWEEP\\TEMPDIR\\ADS\r\n"
            "--> Volume Label OASIS_BBS Was an BBS ad !\r\n"
            "PLAIN.ZIP was found and listed\r\n"
            "-> A.TXT was found in PLAIN.ZIP\r\n"
            "TOOLS.ZIP was found and listed\r\n"
            "->ASSEMBLYTUTORIAL.TXT was corrected to ASSEMBLY.TXT\r\n"
            "-> ASSEMBLY.TXT was found in TOOLS.ZIP\r\n"
            "--> OASIS.NFO was an AD File !\r\n"
            "--> OASIS.NFO was deleted from TOOLS.ZIP\r\n"
            "-->MARK.--- was a 0 Byte File ! \r\n"
            "--> MARK.--- was an AD File !\r\n"
            "--> MARK.--- was deleted from TOOLS.ZIP\r\n"
            "\r\n"
            "ZAPSWEEP finished on TT:TT:TT on DD-DD-DDDD\r\n" +
                std::string(76, '_') + "\r\n");

  auto docs = readArchive(hostPath("FILES/DOCS.ZIP"));
  EXPECT_EQ(docs.names, std::vector<std::string>{"MANUAL/INTRO.TXT"});
  EXPECT_EQ(docs.data["MANUAL/INTRO.TXT"], manual);
  EXPECT_EQ(docs.label, "MISSING_VOL");
  auto tools = readArchive(hostPath("FILES/TOOLS.ZIP"));
  EXPECT_EQ(tools.names, std::vector<std::string>{"ASSEMBLYTUTORIAL.TXT"});
  EXPECT_EQ(tools.label, "TOOLDISK");
  auto plain = readArchive(hostPath("FILES/PLAIN.ZIP"));
  EXPECT_EQ(plain.names, std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(plain.label, "MISSING_VOL");
  EXPECT_EQ(plain.comment, files.banner);
  EXPECT_EQ(readFile(".volume-label"), "DRIVEC");
  EXPECT_EQ(run.row(1).substr(60), " Total ZIPs: 3      ");
  EXPECT_EQ(run.row(3).substr(60), "  Text Sigs: 1      ");
}

}  // namespace

namespace {

// The demo board the README's first command makes: a run removes exactly the
// advertisements the board was made with, keeps every other member, and
// leaves the drive as it found it.
// With the clock fixed, a run is a function of the board: two runs over two
// copies leave the same bytes everywhere (archives, log, work area, label).
TEST(WholeRunFixedClock, TwoRunsOverCopiesOfABoardLeaveTheSameBytes) {
  std::map<std::string, std::string> left[2];
  int status[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    TempDrive drive;
    ASSERT_EQ(std::system((std::string("'") + ZAPSWEEP_DEMO_BINARY + "' make '" + drive.root() + "' > /dev/null").c_str()),
              0);
    const auto run = runZapsweep(drive.root(), {"ZAPSWEEP_FIXED_TIME=946684800", "TZ=UTC"});
    status[i] = run.exitStatus;
    left[i] = drive.snapshot(false);
    EXPECT_NE(drive.readFile("ZAPSWEEP/ZAPSWEEP.LOG").find(" on 00:00:00 on 01-01-2000 "), std::string::npos);
    // A second apart, so that a clock still read anywhere would show.
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  EXPECT_EQ(status[0], status[1]);
  EXPECT_TRUE(left[0] == left[1]);
}

TEST_F(WholeRun, DemoBoardLosesExactlyItsAdvertisements) {
  ASSERT_EQ(std::system((std::string("'") + ZAPSWEEP_DEMO_BINARY + "' make '" + root() + "' > /dev/null").c_str()), 0);
  const std::vector<std::string> archives = {"ALLADS.ZIP", "ASMTUTOR.ZIP", "CHESS.ZIP",  "CLEAN.ZIP",
                                             "DISKUTIL.ZIP", "DOCS.ZIP",   "EDITOR.ZIP", "FONTS.ZIP",
                                             "GAME.ZIP",   "PAINT.ZIP",    "RECIPES.ZIP", "SOUND.ZIP"};
  std::map<std::string, testing_support::ArchiveContents> before;
  for (const std::string& a : archives) before[a] = readArchive(hostPath("BBS/FILES/" + a));
  const std::string allAds = readFile("BBS/FILES/ALLADS.ZIP");

  auto run = runZapsweep(root());
  // ALLADS.ZIP, adverts only, is left as it was: the run says so.
  ASSERT_EQ(run.exitStatus, 1) << run.output;

  const std::map<std::string, std::set<std::string>> removed = {
      {"CHESS.ZIP", {"STAR.COM"}},       {"DOCS.ZIP", {"EXTRAS/ADS/BBSLIST.TXT"}}, {"EDITOR.ZIP", {"OASIS.TXT"}},
      {"FONTS.ZIP", {"OASIS.---"}},      {"GAME.ZIP", {"BBSAD.COM"}},              {"PAINT.ZIP", {"OASIS.NFO"}},
      {"RECIPES.ZIP", {"SPAM.TXT"}},     {"SOUND.ZIP", {"STARBASE.DIZ"}},
  };
  for (const std::string& a : archives) {
    const auto after = readArchive(hostPath("BBS/FILES/" + a));
    ASSERT_TRUE(after.opened) << a;
    if (a == "ALLADS.ZIP") continue;  // every member an advertisement: left as it was
    const auto gone = removed.count(a) ? removed.at(a) : std::set<std::string>{};
    for (const std::string& name : before[a].names) {
      if (gone.count(name)) {
        EXPECT_EQ(after.data.count(name), 0u) << a << " still holds " << name;
      } else {
        EXPECT_EQ(after.data.count(name) ? after.data.at(name) : "<missing>", before[a].data.at(name))
            << a << ": " << name;
      }
    }
    EXPECT_EQ(after.comment, readFile("ZAPSWEEP/ZAPSWEEP.BAN")) << a;
  }
  EXPECT_EQ(readFile("BBS/FILES/ALLADS.ZIP"), allAds);
  EXPECT_EQ(readArchive(hostPath("BBS/FILES/DISKUTIL.ZIP")).label, "MISSING_VOL");
  EXPECT_EQ(readArchive(hostPath("BBS/FILES/PAINT.ZIP")).label, "PAINTDISK1");
  EXPECT_EQ(readFile(".volume-label"), "NIGHTOWL");
  EXPECT_FALSE(exists("BBS/FILES/zapwork.zip"));
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR"));
  // The one failure of the run: the archive with nothing left to rebuild.
  const std::string log = readFile("ZAPSWEEP/ZAPSWEEP.LOG");
  std::size_t traps = 0;
  for (std::size_t at = log.find("**** An error occured"); at != std::string::npos;
       at = log.find("**** An error occured", at + 1)) {
    ++traps;
  }
  EXPECT_EQ(traps, 1u) << log;
}

}  // namespace

namespace {

// Runs where the rebuild must write nothing: the archive stays byte for byte
// as it was, the old archive moved aside goes back under its own name, and the
// failure is in the log.
struct UntouchedCase {
  const char* name;
  std::string archive;     // the archive's bytes
  bool removeBanner;       // no zapsweep.ban in the work area
  bool foreignZapwork;     // a zapwork.zip stands in FILES before the run
  std::string reason;      // the line on standard error after "zapsweep: TARGET\A.ZIP: "
  std::string target = "FILES";  // the target directory, below the drive's root
};

std::string archiveBytes(const std::vector<testing_support::ArchiveMember>& members) {
  TempDrive scratch;
  writeArchive(scratch.hostPath("A.ZIP"), members);
  return scratch.readFile("A.ZIP");
}

TEST(WholeRunUntouched, ArchiveStaysByteIdenticalWithTheFailureLogged) {
  const std::string good = archiveBytes({{"KEEP.TXT", "keep me\r\n"}, {"OASIS.NFO", "ad\r\n"}});
  testing_support::BuiltEntry corrupt;
  corrupt.name = "BAD.TXT";
  corrupt.data = "these bytes do not match their CRC";
  corrupt.crc = 0x12345678;
  const std::string incomplete =
      testing_support::ZipBuilder().addStored("KEEP.TXT", "keep me\r\n").add(corrupt).addStored("OASIS.NFO", "ad").bytes();
  testing_support::BuiltEntry encrypted;
  encrypted.name = "SECRET.TXT";
  encrypted.data = std::string(24, 'x');
  encrypted.flags = 1;
  testing_support::BuiltEntry lzma;
  lzma.name = "OLD.TXT";
  lzma.data = "lzma bytes";
  lzma.method = 14;  // LZMA
  lzma.size = 40;
  const auto with = [](const testing_support::BuiltEntry& entry) {
    return testing_support::ZipBuilder().addStored("KEEP.TXT", "keep me\r\n").add(entry).bytes();
  };
  const std::string twice =
      testing_support::ZipBuilder().addStored("KEEP.TXT", "one").addStored("keep.txt", "two").bytes();
  const std::string kLeft = "; archive left as it was";
  const std::vector<UntouchedCase> cases = {
      {"every member an advertisement", archiveBytes({{"OASIS.NFO", "ad\r\n"}, {"MARK.---", ""}}), false, false,
       "no member left to archive (every one was removed)" + kLeft},
      {"missing banner file", good, true, false,
       "the banner file C:\\ZAPSWEEP\\zapsweep.ban is missing, so the archiver was not started" + kLeft},
      {"incomplete extraction (CRC mismatch)", incomplete, false, false,
       "not extracted whole: member BAD.TXT: damaged data: CRC error" + kLeft},
      {"an encrypted member", with(encrypted), false, false,
       "not extracted whole: member SECRET.TXT: encrypted" + kLeft},
      {"a compression method that is not supported", with(lzma), false, false,
       "not extracted whole: member OLD.TXT: compression method not supported" + kLeft},
      {"two members of one DOS name", twice, false, false, ""},
      {"a command line longer than DOS takes", good, false, false,
       "Illegal function call: command line longer than 124 characters (processArchive step 6) and 4 more "
       "failures" + kLeft,
       "FILES/" + std::string(40, 'D') + "/" + std::string(45, 'E')},
  };
  for (const UntouchedCase& c : cases) {
    TempDrive drive;
    WorkAreaFiles files;
    files.nameSignatures = "OASIS.NFO\r\n";
    std::string target = "C:\\" + c.target;
    std::replace(target.begin(), target.end(), '/', '\\');
    files.config = target + "\r\nC:\\ZAPSWEEP\\RUN.LOG\r\n1000\r\nx\r\n500\r\n";
    writeWorkArea(drive, files);
    drive.makeDirectory(c.target);
    if (c.removeBanner) std::remove(drive.hostPath("ZAPSWEEP/zapsweep.ban").c_str());
    if (c.foreignZapwork) drive.writeFile("FILES/zapwork.zip", "the sysop's own file");
    drive.writeFile(c.target + "/A.ZIP", c.archive);

    auto run = runZapsweep(drive.root());
    EXPECT_EQ(run.exitStatus, 1) << c.name;
    // One line tells why, one how many could not be cleaned.
    const std::string summary = "zapsweep: 1 of 1 archive could not be cleaned; see C:\\ZAPSWEEP\\RUN.LOG (" +
                                drive.hostPath("ZAPSWEEP/RUN.LOG") + ")\n";
    if (!c.reason.empty()) {
      EXPECT_EQ(run.errors, "zapsweep: " + target + "\\A.ZIP: " + c.reason + "\n" + summary) << c.name;
    } else {
      EXPECT_EQ(run.errors.substr(run.errors.size() - std::min(run.errors.size(), summary.size())), summary)
          << c.name << "\n" << run.errors;
    }
    EXPECT_EQ(drive.readFile(c.target + "/A.ZIP"), c.archive) << c.name;
    const std::string log = drive.readFile("ZAPSWEEP/RUN.LOG");
    EXPECT_NE(log.find("**** An error occured with the above file"), std::string::npos) << c.name << "\n" << log;
    if (c.foreignZapwork) {
      EXPECT_EQ(drive.readFile("FILES/zapwork.zip"), "the sysop's own file") << c.name;
    } else {
      EXPECT_FALSE(drive.exists("FILES/zapwork.zip")) << c.name;
    }
    EXPECT_FALSE(drive.exists("ZAPSWEEP/TEMPDIR")) << c.name;
  }
}

}  // namespace
