// The repack: the exclusion list, the old archive moved aside and settled, and
// the start-up recovery of a repack that a run left cut short. The archive is
// never lost or damaged: the old archive is deleted only when this run moved
// it aside and the rebuilt one stands complete under its name; otherwise it
// goes back, byte for byte, and the failure is logged. A scripted archiver
// decides what the rebuild leaves; the built-in archivers carry the real
// rebuilds (the command-line limit, every member removed, a missing banner).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "outside/command_line.h"
#include "outside/run_command.h"
#include "repack/repack.h"
#include "repack_test_support.h"
#include "support/zip_reader.h"

namespace {

using repack_test::RepackDrive;
using repack_test::trapCount;
using testing_support::readArchive;
using testing_support::writeArchive;

const std::vector<testing_support::ArchiveMember> kMembers = {
    {"README.TXT", "Push the crates.\r\n"},
    {"GAME.EXE", std::string("MZ\x90\x00 game", 9)},
    {"BBSAD.TXT", "Call the board!\r\n"},
};

class RepackTest : public RepackDrive {
 protected:
  // As the run leaves things for the repack: the archive's extracted tree in
  // TEMPDIR, entered; the exclusion list written; the label settled.
  void prepareWorkDirectory() {
    repack::startExclusionList();
    repack::finishExclusionList();
    makeDirectory("ZAPSWEEP/TEMPDIR");
    dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR");
    run::state().workDirectoryReady = true;
  }
  void writeOperatorFiles() {
    writeFile("ZAPSWEEP/zapsweep.ban", "Cleaned by the board\r\n");
    writeFile("ZAPSWEEP/zapsweep.av", "Visit our board\r\n");
  }
  // The state a repack must leave, whatever happened to the rebuild.
  void expectNothingLeftOver() {
    EXPECT_FALSE(exists("ZAPSWEEP/zapcut.lst"));
    EXPECT_FALSE(exists("ZAPSWEEP/zapwork.jnl"));
    EXPECT_FALSE(run::state().archiveMovedAside);
    EXPECT_EQ(dos::currentDirectory(), "C:\\ZAPSWEEP");
  }
};

TEST_F(RepackTest, ExclusionListHoldsTheHouseAdvertAlone) {
  writeFile("ZAPSWEEP/zapcut.lst", "old content\r\n");
  repack::startExclusionList();
  EXPECT_EQ(readFile("ZAPSWEEP/zapcut.lst"), "");
  repack::finishExclusionList();
  EXPECT_EQ(readFile("ZAPSWEEP/zapcut.lst"), "avextra.txt\r\n");
  EXPECT_FALSE(dos::isOpen(run::kExclusionFile));
}

// What the archiver leaves decides the old archive's fate. At the archiver's
// start the journal names the archive that zapwork.zip holds.
struct SettleCase {
  const char* name;
  const char* archiverAction;  // shell command run in place of pkzip
  bool foreignMovedAside;      // a zapwork.zip stood in FILES before
  bool workDirectoryCurrent;
  bool expectRebuilt;
  int traps;
};
void PrintTo(const SettleCase& c, std::ostream* out) { *out << c.name; }


class RepackSettle : public RepackTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(RepackSettle, OldArchiveIsDeletedOnlyForACompleteRebuild) {
  const SettleCase& c = GetParam();
  writeArchive(hostPath("FILES/GAME.ZIP"), kMembers);
  writeArchive(hostPath("rebuilt.zip"), {kMembers[0], kMembers[1]}, "", "Cleaned");
  const std::string original = readFile("FILES/GAME.ZIP");
  const std::string rebuilt = readFile("rebuilt.zip");
  // The journal names the file moved aside by its device and inode too.
  struct stat st {};
  ASSERT_EQ(::stat(hostPath("FILES/GAME.ZIP").c_str(), &st), 0);
  const std::string identity = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
  if (c.foreignMovedAside) writeFile("FILES/zapwork.zip", "someone else's file");
  writeOperatorFiles();
  run::state().currentArchive = "GAME.ZIP";
  prepareWorkDirectory();
  if (!c.workDirectoryCurrent) dos::changeDirectory("\\ZAPSWEEP");

  const std::string archive = "'" + hostPath("FILES/GAME.ZIP") + "'";
  std::string action = c.archiverAction;
  for (std::size_t at; (at = action.find("ARCHIVE")) != std::string::npos;) action.replace(at, 7, archive);
  for (std::size_t at; (at = action.find("REBUILT")) != std::string::npos;) {
    action.replace(at, 7, "'" + hostPath("rebuilt.zip") + "'");
  }
  scriptInterpreter("pkzip*) cp '" + hostPath("ZAPSWEEP/zapwork.jnl") + "' '" + hostPath("journal.seen") +
                    "' 2>/dev/null; " + action + " ;;");

  repack::repackArchive();

  const std::string logText = log();
  EXPECT_EQ(trapCount(logText), c.traps) << logText;
  EXPECT_EQ(readFile("FILES/GAME.ZIP"), c.expectRebuilt ? rebuilt : original);
  if (c.foreignMovedAside) {
    EXPECT_EQ(readFile("FILES/zapwork.zip"), "someone else's file");
    EXPECT_FALSE(exists("journal.seen"));
  } else {
    EXPECT_FALSE(exists("FILES/zapwork.zip"));
    if (c.workDirectoryCurrent) {
      EXPECT_EQ(readFile("journal.seen"), "C:\\FILES\\GAME.ZIP\r\n" + identity + "\r\n");
    }
  }
  EXPECT_EQ(commands().find("pkzip") != std::string::npos, c.workDirectoryCurrent);
  expectNothingLeftOver();
  EXPECT_EQ(screen::console().rowText(11).substr(0, 28), "Cleaning Up Temp Work Area..");
  // The trap's screen line of a failed settling follows on row 12.
  if (c.traps == 0) {
    EXPECT_EQ(screen::console().cursorRow(), 12);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepackSettle,
    ::testing::Values(SettleCase{"CompleteRebuild", "cp REBUILT ARCHIVE", false, true, true, 0},
                      SettleCase{"ArchiverWroteNothing", "true", false, true, false, 1},
                      SettleCase{"RebuildIsNotAZip", "printf 'PK\\003\\004 cut' > ARCHIVE", false, true,
                                 false, 1},
                      SettleCase{"ZapworkOfSomeoneElseIsNeverDeleted", "cp REBUILT ARCHIVE", true, true,
                                 true, 1},
                      SettleCase{"ArchiverNeverPacksTheWorkArea", "cp REBUILT ARCHIVE", false, false, false,
                                 2}),
    [](const ::testing::TestParamInfo<SettleCase>& info) { return std::string(info.param.name); });

// Real rebuilds through the built-in archivers, after a real extraction.
struct RebuildCase {
  const char* name;
  std::string targetDirectory;  // below the drive root, DOS form
  std::string archiveName;
  std::vector<std::string> deleted;  // members removed from TEMPDIR as advertisements
  bool withBanner;
  bool expectRebuilt;
  int traps;
};
void PrintTo(const RebuildCase& c, std::ostream* out) { *out << c.name; }


class RepackRebuild : public RepackTest, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(RepackRebuild, RebuildsOrLeavesTheArchiveAsItWas) {
  const RebuildCase& c = GetParam();
  std::string hostDirectory = c.targetDirectory;
  for (char& ch : hostDirectory) {
    if (ch == '\\') ch = '/';
  }
  makeDirectory(hostDirectory);
  const std::string archiveHost = hostPath(hostDirectory + "/" + c.archiveName);
  writeArchive(archiveHost, kMembers);
  const std::string original = readFile(hostDirectory + "/" + c.archiveName);
  writeOperatorFiles();
  if (!c.withBanner) dos::deleteFile("\\ZAPSWEEP\\zapsweep.ban");
  run::state().targetDirectory = "C:\\" + c.targetDirectory;
  run::state().currentArchive = c.archiveName;
  prepareWorkDirectory();
  outside::runCommand(outside::extractCommand(run::state().targetDirectory, c.archiveName));
  for (const std::string& member : c.deleted) dos::deleteFile(member);

  repack::repackArchive();

  EXPECT_EQ(trapCount(log()), c.traps);
  const auto contents = readArchive(archiveHost);
  ASSERT_TRUE(contents.opened);
  if (c.expectRebuilt) {
    EXPECT_EQ(contents.comment, "Cleaned by the board\r\n");
    EXPECT_EQ(contents.names.size(), kMembers.size() - c.deleted.size());
    for (const auto& member : kMembers) {
      bool deleted = false;
      for (const std::string& d : c.deleted) deleted = deleted || d == member.name;
      if (!deleted) {
        EXPECT_EQ(contents.data.at(member.name), member.data) << member.name;
      }
    }
    EXPECT_EQ(contents.data.count("avextra.txt"), 0u);
  } else {
    EXPECT_EQ(readFile(hostDirectory + "/" + c.archiveName), original);
  }
  EXPECT_FALSE(exists(hostDirectory + "/zapwork.zip"));
  expectNothingLeftOver();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepackRebuild,
    ::testing::Values(
        RebuildCase{"AdvertisementRemoved", "FILES", "GAME.ZIP", {"BBSAD.TXT"}, true, true, 0},
        RebuildCase{"NothingRemovedStillRebuilt", "FILES", "GAME.ZIP", {}, true, true, 0},
        // 3 + 19 characters of target directory and a 12-character name: 34.
        RebuildCase{"CommandLineOf124Characters", "BOARD\\FILES\\UPLOADS", "ABCDEFGH.ZIP", {"BBSAD.TXT"},
                    true, true, 0},
        // One character more: the archiver is never started.
        RebuildCase{"CommandLineOf125Characters", "BOARD\\FILES\\UPLOADS2", "ABCDEFGH.ZIP", {"BBSAD.TXT"},
                    true, false, 2},
        RebuildCase{"EveryMemberAnAdvertisement", "FILES", "GAME.ZIP", {"README.TXT", "GAME.EXE", "BBSAD.TXT"},
                    true, false, 1},
        RebuildCase{"MissingBanner", "FILES", "GAME.ZIP", {"BBSAD.TXT"}, false, false, 1}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) { return std::string(info.param.name); });

// The start-up recovery, for every moment at which a run can be cut short.
struct RecoveryCase {
  const char* name;
  const char* journal;  // nullptr: no journal
  const char* archive;  // "original", "rebuilt", "cut" (not a whole ZIP) or "" (missing)
  bool movedAside;      // zapwork.zip holds the original
  const char* expected;
  bool movedAsideKept;
};
void PrintTo(const RecoveryCase& c, std::ostream* out) { *out << c.name; }


class RepackRecovery : public RepackTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RepackRecovery, SettlesWhatTheJournalNames) {
  const RecoveryCase& c = GetParam();
  writeArchive(hostPath("original.zip"), kMembers);
  writeArchive(hostPath("rebuilt.zip"), {kMembers[0]}, "", "Cleaned");
  const std::string original = readFile("original.zip");
  const auto bytesOf = [&](const std::string& which) {
    if (which == "original") return original;
    if (which == "rebuilt") return readFile("rebuilt.zip");
    if (which == "cut") return readFile("rebuilt.zip").substr(0, 40);
    return std::string();
  };
  if (c.journal != nullptr) writeFile("ZAPSWEEP/zapwork.jnl", c.journal);
  if (*c.archive != '\0') writeFile("FILES/GAME.ZIP", bytesOf(c.archive));
  if (c.movedAside) writeFile("FILES/zapwork.zip", original);

  repack::recoverInterruptedRepack();

  EXPECT_EQ(trapCount(log()), 0);
  if (*c.expected == '\0') {
    EXPECT_FALSE(exists("FILES/GAME.ZIP"));
  } else {
    EXPECT_EQ(readFile("FILES/GAME.ZIP"), bytesOf(c.expected));
  }
  EXPECT_EQ(exists("FILES/zapwork.zip"), c.movedAsideKept);
  EXPECT_FALSE(exists("ZAPSWEEP/zapwork.jnl"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepackRecovery,
    ::testing::Values(
        RecoveryCase{"CutAfterTheMove", "C:\\FILES\\GAME.ZIP\r\n", "", true, "original", false},
        RecoveryCase{"CutWhileTheArchiverWrote", "C:\\FILES\\GAME.ZIP\r\n", "cut", true, "original", false},
        RecoveryCase{"CutBeforeTheOldArchiveWasDeleted", "C:\\FILES\\GAME.ZIP\r\n", "rebuilt", true, "rebuilt",
                     false},
        RecoveryCase{"CutBeforeTheMove", "C:\\FILES\\GAME.ZIP\r\n", "original", false, "original", false},
        RecoveryCase{"EmptyJournalLeavesAZapworkAlone", "", "original", true, "original", true},
        RecoveryCase{"NoJournalLeavesAZapworkAlone", nullptr, "original", true, "original", true},
        // A journal names only an archive: nothing else is ever put in place of zapwork.zip.
        RecoveryCase{"JournalNamingNoArchive", "C:\\FILES\\GAME.ZIP\\..\\README\r\n", "original", true,
                     "original", true}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A rebuild cut short leaves its temporary files beside the archive; the next
// start-up removes them with the journal, and nothing else of the directory.
TEST_F(RepackTest, RecoveryRemovesTheTemporaryFilesOfARebuildCutShort) {
  writeArchive(hostPath("FILES/GAME.ZIP"), kMembers);
  writeFile("FILES/zapwork.zip", readFile("FILES/GAME.ZIP"));
  writeFile("ZAPSWEEP/zapwork.jnl", "C:\\FILES\\GAME.ZIP\r\n");
  writeFile("FILES/~ZSa1B2c3.TMP", "partial");
  writeFile("FILES/~ZSa1B2c3.TMP.x9Y8z7", "partial");
  writeFile("FILES/~ZSNOTES.TXT", "the sysop's");
  writeFile("FILES/~ZSa1B2c3.TMPX", "the sysop's too");

  repack::recoverInterruptedRepack();

  EXPECT_EQ(trapCount(log()), 0);
  EXPECT_FALSE(exists("FILES/~ZSa1B2c3.TMP"));
  EXPECT_FALSE(exists("FILES/~ZSa1B2c3.TMP.x9Y8z7"));
  EXPECT_TRUE(exists("FILES/~ZSNOTES.TXT"));
  EXPECT_TRUE(exists("FILES/~ZSa1B2c3.TMPX"));
  EXPECT_TRUE(exists("FILES/GAME.ZIP"));
}

}  // namespace
