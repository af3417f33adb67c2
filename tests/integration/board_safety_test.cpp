// Whole runs over a board as strangers' uploads leave it: read-only archives,
// uploads named like the program's own files, archives holding a file named
// like the house advert, archives of other owners, a second run over a board
// already clean, and a run killed at every point of an archive's replace. No
// archive may be lost, damaged or left blocking the others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/wait.h>

#include "outside/archiver/clean_record.h"
#include "support/board.h"
#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/zip_reader.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readArchive;
using testing_support::runZapsweep;
using testing_support::WorkAreaFiles;
using testing_support::writeArchive;
using testing_support::writeWorkArea;

const std::vector<testing_support::ArchiveMember> kGame = {{"README.TXT", "Push the crates.\r\n"},
                                                           {"OASIS.NFO", "call us\r\n"}};

void writeBoard(const TempDrive& drive) {
  WorkAreaFiles files;
  files.nameSignatures = "OASIS.NFO\r\n";
  writeWorkArea(drive, files);
  drive.writeFile(".volume-label", "DRIVEC");
}

struct stat statOf(const TempDrive& drive, const std::string& rel) {
  struct stat st {};
  EXPECT_EQ(::lstat(drive.hostPath(rel).c_str(), &st), 0) << rel;
  return st;
}

// Names a replace uses for its temporaries, left in FILES.
std::vector<std::string> strays(const TempDrive& drive) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(drive.hostPath("FILES"))) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".zapsweep-", 0) == 0 && name.rfind(".zapsweep-upload00", 0) != 0) found.push_back(name);
  }
  return found;
}

// The cleaned game archive: its text kept, its advertisement gone.
std::string notCleaned(const TempDrive& drive, const std::string& rel) {
  const auto contents = readArchive(drive.hostPath(rel));
  if (!contents.opened) return rel + " does not open";
  if (contents.data.count("OASIS.NFO") != 0) return rel + " keeps its advertisement";
  if (contents.data.count("README.TXT") == 0 || contents.data.at("README.TXT") != kGame[0].data)
    return rel + " lost README.TXT";
  return "";
}

struct SafetyCase {
  const char* name;
  std::function<void(const TempDrive&)> arrange;
  std::function<void(const TempDrive&, const testing_support::ProgramRun&)> check;
};

TEST(BoardSafety, UploadsOfStrangersCostNoArchive) {
  const std::vector<SafetyCase> cases = {
      {"a read-only archive is cleaned and stays read-only",
       [](const TempDrive& d) {
         writeArchive(d.hostPath("FILES/GAME.ZIP"), kGame);
         ::chmod(d.hostPath("FILES/GAME.ZIP").c_str(), 0444);
         writeArchive(d.hostPath("FILES/LATER.ZIP"), kGame);
       },
       [](const TempDrive& d, const testing_support::ProgramRun&) {
         EXPECT_EQ(notCleaned(d, "FILES/GAME.ZIP"), "");
         EXPECT_EQ(statOf(d, "FILES/GAME.ZIP").st_mode & 07777, 0444u);
         EXPECT_EQ(notCleaned(d, "FILES/LATER.ZIP"), "");
         EXPECT_FALSE(d.exists("FILES/zapwork.zip"));
       }},
      {"an upload named ZAPWORK.ZIP is an archive like any other",
       [](const TempDrive& d) {
         writeArchive(d.hostPath("FILES/ZAPWORK.ZIP"), kGame);
         writeArchive(d.hostPath("FILES/GAME.ZIP"), kGame);
       },
       [](const TempDrive& d, const testing_support::ProgramRun&) {
         EXPECT_EQ(notCleaned(d, "FILES/ZAPWORK.ZIP"), "");
         EXPECT_EQ(notCleaned(d, "FILES/GAME.ZIP"), "");
       }},
      {"a journal left by a kill does not take an upload named ZAPWORK.ZIP",
       [](const TempDrive& d) {
         writeArchive(d.hostPath("FILES/GAME.ZIP"), kGame);
         writeArchive(d.hostPath("FILES/ZAPWORK.ZIP"), {{"UPLOAD.TXT", "someone's upload\r\n"}});
         const struct stat st = statOf(d, "FILES/GAME.ZIP");
         // Cut short after the journal, before the move: GAME.ZIP never moved.
         d.writeFile("ZAPSWEEP/zapwork.jnl", "C:\\FILES\\GAME.ZIP\r\n" + std::to_string(st.st_dev) + " " +
                                                 std::to_string(st.st_ino) + "\r\n");
       },
       [](const TempDrive& d, const testing_support::ProgramRun&) {
         const auto upload = readArchive(d.hostPath("FILES/ZAPWORK.ZIP"));
         EXPECT_TRUE(upload.opened);
         EXPECT_EQ(upload.data.count("UPLOAD.TXT"), 1u);
         EXPECT_EQ(notCleaned(d, "FILES/GAME.ZIP"), "");
         EXPECT_FALSE(d.exists("ZAPSWEEP/zapwork.jnl"));
       }},
      {"an archive's own AVEXTRA.TXT stays in it",
       [](const TempDrive& d) {
         writeArchive(d.hostPath("FILES/GAME.ZIP"),
                      {kGame[0], kGame[1], {"AvExtra.Txt", "the author's own extras\r\n"}});
       },
       [](const TempDrive& d, const testing_support::ProgramRun&) {
         EXPECT_EQ(notCleaned(d, "FILES/GAME.ZIP"), "");
         const auto contents = readArchive(d.hostPath("FILES/GAME.ZIP"));
         ASSERT_EQ(contents.data.count("AvExtra.Txt"), 1u);
         EXPECT_EQ(contents.data.at("AvExtra.Txt"), "the author's own extras\r\n");
       }},
      {"the house advert never enters an archive",
       [](const TempDrive& d) { writeArchive(d.hostPath("FILES/GAME.ZIP"), kGame); },
       [](const TempDrive& d, const testing_support::ProgramRun&) {
         const auto contents = readArchive(d.hostPath("FILES/GAME.ZIP"));
         EXPECT_EQ(contents.names, std::vector<std::string>{"README.TXT"});
       }},
      {"a rebuilt archive keeps its mode and group",
       [](const TempDrive& d) {
         writeArchive(d.hostPath("FILES/GAME.ZIP"), kGame);
         ::chmod(d.hostPath("FILES/GAME.ZIP").c_str(), 0640);
         // As root, an owner and group of another user, as a board daemon's.
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown(d.hostPath("FILES/GAME.ZIP").c_str(), 4321, 4322), 0);
         }
       },
       [](const TempDrive& d, const testing_support::ProgramRun&) {
         EXPECT_EQ(notCleaned(d, "FILES/GAME.ZIP"), "");
         const struct stat st = statOf(d, "FILES/GAME.ZIP");
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         if (::geteuid() == 0) {
           EXPECT_EQ(st.st_uid, 4321u);
           EXPECT_EQ(st.st_gid, 4322u);
         } else {
           EXPECT_EQ(st.st_gid, ::getegid());
         }
       }},
      {"an upload named like a temporary is never deleted",
       [](const TempDrive& d) {
         writeArchive(d.hostPath("FILES/GAME.ZIP"), kGame);
         d.writeFile("FILES/.zapsweep-upload00.new", "an upload");
         d.writeFile("FILES/.zapsweep-upload00.old", "another");
       },
       [](const TempDrive& d, const testing_support::ProgramRun&) {
         EXPECT_EQ(d.readFile("FILES/.zapsweep-upload00.new"), "an upload");
         EXPECT_EQ(d.readFile("FILES/.zapsweep-upload00.old"), "another");
         EXPECT_EQ(notCleaned(d, "FILES/GAME.ZIP"), "");
       }},
  };
  for (const SafetyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    writeBoard(drive);
    c.arrange(drive);
    const auto run = runZapsweep(drive.root());
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    c.check(drive, run);
    EXPECT_FALSE(drive.exists("ZAPSWEEP/TEMPDIR"));
    EXPECT_EQ(drive.readFile(".volume-label"), "DRIVEC");
    EXPECT_EQ(strays(drive), std::vector<std::string>{});
    const std::string log = drive.readFile("ZAPSWEEP/RUN.LOG");
    EXPECT_EQ(log.find("**** An error occured"), std::string::npos) << log;
  }
}

// A second run over a board that the first has cleaned writes no archive:
// every archive keeps its bytes, its inode and its date. Without the clean
// record every archive is rebuilt and found to come out as it is; with it,
// the rebuild is spared.
TEST(BoardSafety, ASecondRunOverACleanBoardWritesNoArchive) {
  for (const char* record : {"ZAPSWEEP_CLEAN_RECORD=0", "ZAPSWEEP_CLEAN_RECORD=1"}) {
    SCOPED_TRACE(record);
    TempDrive drive;
    writeBoard(drive);
    writeArchive(drive.hostPath("FILES/GAME.ZIP"), kGame, "OASIS_BBS");
    writeArchive(drive.hostPath("FILES/PLAIN.ZIP"), {{"A.TXT", "alpha\r\n"}});
    writeArchive(drive.hostPath("FILES/LABEL.ZIP"), {{"B.TXT", "beta\r\n"}}, "TOOLDISK");
    ASSERT_EQ(runZapsweep(drive.root(), {record}).exitStatus, 0);
    std::map<std::string, std::pair<std::string, struct stat>> first;
    for (const char* name : {"GAME.ZIP", "PLAIN.ZIP", "LABEL.ZIP"})
      first[name] = {drive.readFile(std::string("FILES/") + name), statOf(drive, std::string("FILES/") + name)};
    ASSERT_EQ(runZapsweep(drive.root(), {record}).exitStatus, 0);
    for (const auto& [name, before] : first) {
      const struct stat after = statOf(drive, "FILES/" + name);
      EXPECT_EQ(drive.readFile("FILES/" + name), before.first) << name;
      EXPECT_EQ(after.st_ino, before.second.st_ino) << name;
      EXPECT_EQ(after.st_mtim.tv_sec, before.second.st_mtim.tv_sec) << name;
      EXPECT_EQ(after.st_mtim.tv_nsec, before.second.st_mtim.tv_nsec) << name;
    }
  }
}

// The clean record spares the rebuild of an archive only while it names the
// very file as it stands. A cleaned archive is patched where it lies (its
// central entry says it was made by another version, which a rebuild puts
// back): a run that trusts a record naming the patched file leaves it as it
// is, which shows the record is what spared it; in every other case the run
// rebuilds it, and it comes out as the first run left it.
TEST(BoardSafety, TheCleanRecordSparesOnlyTheFileItNamesAsItIs) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    // What the record says after the patch (given the patched file's stat);
    // null: what the first run left in it.
    std::function<std::string(const struct stat&)> record;
    bool spared;
  };
  auto named = [](const char* header, bool ownCtime) {
    return [header, ownCtime](const struct stat& st) {
      if (header == nullptr) {
        archiver::FileIdentity id;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.size = static_cast<std::uint64_t>(st.st_size);
        id.mtimeSeconds = st.st_mtim.tv_sec;
        id.mtimeNanoseconds = st.st_mtim.tv_nsec;
        id.ctimeSeconds = st.st_ctim.tv_sec;
        id.ctimeNanoseconds = ownCtime ? st.st_ctim.tv_nsec : (st.st_ctim.tv_nsec + 1) % 1000000000;
        return archiver::cleanRecordText({id});
      }
      return std::string(header);
    };
  };
  const std::vector<Case> cases = {
      {"the record names the patched file", {}, named(nullptr, true), true},
      {"the record names the file as the first run left it", {}, nullptr, false},
      {"the record names the patched file with another ctime", {}, named(nullptr, false), false},
      {"the record is switched off", {"ZAPSWEEP_CLEAN_RECORD=0"}, named(nullptr, true), false},
      {"the record is garbage", {}, named("zapsweep clean record 1 libzip\n1 2 3\n", true), false},
      {"the record is empty", {}, named("", true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    writeBoard(drive);
    writeArchive(drive.hostPath("FILES/PLAIN.ZIP"), {{"A.TXT", "alpha\r\n"}});
    ASSERT_EQ(runZapsweep(drive.root(), c.environment).exitStatus, 0);
    const std::string cleaned = drive.readFile("FILES/PLAIN.ZIP");
    const std::size_t central = cleaned.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    {
      std::fstream out(drive.hostPath("FILES/PLAIN.ZIP"), std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(central + 4));
      out.put(cleaned[central + 4] == 20 ? 10 : 20);
    }
    const std::string patched = drive.readFile("FILES/PLAIN.ZIP");
    ASSERT_NE(patched, cleaned);
    if (c.record) drive.writeFile("ZAPSWEEP/zapclean.rec", c.record(statOf(drive, "FILES/PLAIN.ZIP")));

    const auto second = runZapsweep(drive.root(), c.environment);
    EXPECT_EQ(second.exitStatus, 0) << second.errors;
    EXPECT_EQ(drive.readFile("FILES/PLAIN.ZIP"), c.spared ? patched : cleaned);
    EXPECT_EQ(readArchive(drive.hostPath("FILES/PLAIN.ZIP")).data["A.TXT"], "alpha\r\n");
  }
}

// The program killed at each point of an archive's replace, then run again:
// the archive is whole (as found or cleaned), and the second run leaves no
// temporary name and an empty record.
TEST(BoardSafety, AKillAtEachPointOfTheReplaceLosesNothing) {
  for (int point = 1; point <= 6; ++point) {
    SCOPED_TRACE("killed at point " + std::to_string(point));
    TempDrive drive;
    writeBoard(drive);
    writeArchive(drive.hostPath("FILES/GAME.ZIP"), kGame);
    const std::string original = drive.readFile("FILES/GAME.ZIP");
    const auto killed = runZapsweep(drive.root(), {"ZAPSWEEP_CRASH_AT=" + std::to_string(point)});
    EXPECT_EQ(killed.exitStatus, 128 + SIGKILL);
    const bool asFound = drive.readFile("FILES/GAME.ZIP") == original;
    if (!asFound) {
      EXPECT_EQ(notCleaned(drive, "FILES/GAME.ZIP"), "");
    }
    const auto after = runZapsweep(drive.root());
    EXPECT_EQ(after.exitStatus, 0);
    EXPECT_EQ(notCleaned(drive, "FILES/GAME.ZIP"), "");
    EXPECT_EQ(strays(drive), std::vector<std::string>{});
    EXPECT_EQ(drive.readFile("ZAPSWEEP/zapwork.rec"), "");
    EXPECT_EQ(drive.readFile(".volume-label"), "DRIVEC");
    EXPECT_FALSE(drive.exists("ZAPSWEEP/TEMPDIR"));
  }
}

// The program killed while several commits wait for their directory's
// flush: at each point of the third archive's replace, after the flush at
// the run's end, and between the removals of the old archives. Every archive
// is whole, every name left beside them is in the record (several old
// archives among them), and the next run leaves none of them.
TEST(BoardSafety, AKillWhileSeveralCommitsWaitForTheirDirectoryFlushLosesNothing) {
  const std::vector<std::string> archives = {"A.ZIP", "B.ZIP", "C.ZIP"};
  // The point, and how many old archives wait beside the archives then.
  const std::vector<std::pair<std::string, std::size_t>> points = {
      {"1:3", 2}, {"2:3", 2}, {"3:3", 3}, {"4:3", 3}, {"5", 3}, {"6", 2}};
  for (const auto& [point, oldArchives] : points) {
    SCOPED_TRACE("killed at " + point);
    TempDrive drive;
    writeBoard(drive);
    std::map<std::string, std::string> originals;
    for (const std::string& name : archives) {
      writeArchive(drive.hostPath("FILES/" + name), kGame);
      originals[name] = drive.readFile("FILES/" + name);
    }
    const auto killed = runZapsweep(drive.root(), {"ZAPSWEEP_CRASH_AT=" + point});
    EXPECT_EQ(killed.exitStatus, 128 + SIGKILL);
    for (const std::string& name : archives) {
      if (drive.readFile("FILES/" + name) != originals[name]) {
        EXPECT_EQ(notCleaned(drive, "FILES/" + name), "");
      }
    }
    const std::string record = drive.readFile("ZAPSWEEP/zapwork.rec");
    std::size_t olds = 0;
    for (const std::string& stray : strays(drive)) {
      const bool old = stray.size() > 4 && stray.substr(stray.size() - 4) == ".old";
      // An old archive's line goes on with its archive's name; a new one's ends.
      EXPECT_NE(record.find("/" + stray + (old ? "\t" : "\n")), std::string::npos)
          << stray << " is not in the record:\n" << record;
      if (old) ++olds;
    }
    EXPECT_EQ(olds, oldArchives) << record;
    const auto after = runZapsweep(drive.root());
    EXPECT_EQ(after.exitStatus, 0);
    for (const std::string& name : archives) EXPECT_EQ(notCleaned(drive, "FILES/" + name), "");
    EXPECT_EQ(strays(drive), std::vector<std::string>{});
    EXPECT_EQ(drive.readFile("ZAPSWEEP/zapwork.rec"), "");
  }
}

}  // namespace
