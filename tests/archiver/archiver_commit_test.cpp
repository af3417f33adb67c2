// The rebuild replacing the archive it was extracted from. At every moment the
// archive's name holds either the archive as found or the whole new one; the
// new one keeps the old one's mode; an archive that would come out as it was
// is not written at all; and an archive that changed after it was read, or
// that has other names (hard links), is never replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "archiver/archiver_fixture.h"
#include "dos/drive.h"
#include "dos/host.h"
#include "outside/archiver/archiver.h"
#include "outside/archiver/commit.h"
#include "outside/archiver/rebuild.h"
#include "support/zip_reader.h"

namespace archiver_test {
namespace {

namespace fs = std::filesystem;
using Kind = archiver::RebuildOutcome::Kind;

const std::string kBanner = "Cleaned by the board\r\n";

class CommitTest : public ArchiverTest {
 protected:
  void SetUp() override {
    ArchiverTest::SetUp();
    writeLibzipArchive(hostPath("ARC/GAME.ZIP"),
                       {{"README.TXT", "Push the crates.\r\n"}, {"BBSAD.TXT", "Call the board!\r\n"}}, "MY BBS");
    original_ = readFile("ARC/GAME.ZIP");
  }
  struct stat statOf(const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(::lstat(hostPath(rel).c_str(), &st), 0) << rel;
    return st;
  }
  // Names a commit leaves in the archive folder besides the archives.
  std::vector<std::string> strays() {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(hostPath("ARC"))) {
      const std::string name = e.path().filename().string();
      if (name.rfind(archiver::kCommitPrefix, 0) == 0) found.push_back(name);
    }
    return found;
  }
  // Extracts GAME.ZIP into TEMPDIR, deletes its advertisement, rebuilds;
  // then, unless told to leave the commit waiting, flushes the directory as
  // the end of a run does.
  Kind clean(const std::string& archive = "GAME.ZIP", bool flush = true) {
    extract("C:\\ARC\\" + archive);
    if (exists(temp("BBSAD.TXT"))) fs::remove(hostPath(temp("BBSAD.TXT")));
    rebuild("C:\\ARC\\" + archive, kBanner);
    const Kind kind = archiver::lastRebuild().kind;
    if (flush) {
      archiver::flushWaitingCommits();
      archiver::finishCommits();
    }
    fs::remove_all(hostPath(temp("")));
    makeDirectory(temp(""));
    return kind;
  }
  // The commit record's lines: during a run the record keeps its length,
  // its lines followed by line ends, which name nothing.
  std::string recordLines() {
    if (!exists("ZAPSWEEP/zapwork.rec")) return "";
    std::string text = readFile("ZAPSWEEP/zapwork.rec");
    const std::size_t last = text.find_last_not_of('\n');
    text.resize(last == std::string::npos ? 0 : last + 2);
    return text;
  }
  // Fails each host operation of a cleaning in turn, once and from then on.
  void faultEachOperation(dos::FaultInjectingHost& faults, bool unnamedFiles);

  std::string original_;  // GAME.ZIP as written
};

TEST_F(CommitTest, ReplacesTheArchiveKeepingItsModeAndLeavesNothingBeside) {
  ::chmod(hostPath("ARC/GAME.ZIP").c_str(), 0444);
  const ino_t before = statOf("ARC/GAME.ZIP").st_ino;
  EXPECT_EQ(clean(), Kind::Replaced);
  const struct stat after = statOf("ARC/GAME.ZIP");
  EXPECT_NE(after.st_ino, before);
  EXPECT_EQ(after.st_mode & 07777, 0444u);
  EXPECT_EQ(after.st_uid, ::geteuid());
  EXPECT_TRUE(archiver::isCompleteZip(hostPath("ARC/GAME.ZIP")));
  EXPECT_EQ(strays(), std::vector<std::string>{});
  EXPECT_EQ(readFile("ZAPSWEEP/zapwork.rec"), "");
}

TEST_F(CommitTest, ASecondCleaningWritesNothing) {
  ASSERT_EQ(clean(), Kind::Replaced);
  const std::string bytes = readFile("ARC/GAME.ZIP");
  const struct stat first = statOf("ARC/GAME.ZIP");
  // The label entry keeps its time, so the rebuild comes out byte for byte.
  dos::setVolumeLabel("MISSING_VOL");
  EXPECT_EQ(clean(), Kind::Unchanged);
  const struct stat second = statOf("ARC/GAME.ZIP");
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  EXPECT_EQ(readFile("ARC/GAME.ZIP"), bytes);
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// What may happen to the archive between its extraction and its rebuild.
struct MeanwhileCase {
  const char* name;
  void (*change)(CommitTest&);
  bool beforeExtraction;
  Kind expected;
};

TEST_F(CommitTest, AnArchiveChangedOrLinkedMeanwhileIsNeverReplaced) {
  const std::vector<MeanwhileCase> cases = {
      {"uploaded again",
       [](CommitTest& t) {
         fs::remove(t.hostPath("ARC/GAME.ZIP"));
         writeLibzipArchive(t.hostPath("ARC/GAME.ZIP"), {{"NEW.TXT", "the new upload"}});
       },
       false, Kind::ChangedMeanwhile},
      {"rewritten in place",
       [](CommitTest& t) {
         const std::string bytes = t.readFile("ARC/GAME.ZIP");
         t.writeFile("ARC/GAME.ZIP", bytes + "tail");
       },
       false, Kind::ChangedMeanwhile},
      {"given a second name",
       [](CommitTest& t) { fs::create_hard_link(t.hostPath("ARC/GAME.ZIP"), t.hostPath("ARC/SECOND.ZIP")); },
       false, Kind::ChangedMeanwhile},
      {"with a second name all along",
       [](CommitTest& t) { fs::create_hard_link(t.hostPath("ARC/GAME.ZIP"), t.hostPath("ARC/SECOND.ZIP")); },
       true, Kind::NotWritten},
  };
  for (const MeanwhileCase& c : cases) {
    SetUp();
    if (c.beforeExtraction) c.change(*this);
    extract("C:\\ARC\\GAME.ZIP");
    fs::remove(hostPath(temp("BBSAD.TXT")));
    if (!c.beforeExtraction) c.change(*this);
    const std::string bytes = readFile("ARC/GAME.ZIP");
    const ino_t inode = statOf("ARC/GAME.ZIP").st_ino;
    auto streams = rebuild("C:\\ARC\\GAME.ZIP", kBanner);
    EXPECT_EQ(archiver::lastRebuild().kind, c.expected) << c.name << ": " << streams.error;
    EXPECT_EQ(readFile("ARC/GAME.ZIP"), bytes) << c.name;
    EXPECT_EQ(statOf("ARC/GAME.ZIP").st_ino, inode) << c.name;
    EXPECT_EQ(strays(), std::vector<std::string>{}) << c.name;
    fs::remove_all(hostPath("ARC"));
    fs::remove_all(hostPath(temp("")));
    archiver::forgetExtraction();
  }
}

// A run cut short at any moment of a commit leaves names that the record
// holds; the next start-up deletes exactly those, or puts the old archive
// back, and nothing else of the folder.
TEST_F(CommitTest, RecoveryDeletesOnlyRecordedNamesAndPutsAKeptArchiveBack) {
  const std::string original = readFile("ARC/GAME.ZIP");
  const struct stat st = statOf("ARC/GAME.ZIP");
  const std::string dir = hostPath("ARC");
  const std::string record = hostPath("ZAPSWEEP/zapwork.rec");
  // An upload named like a temporary, not in the record: never touched.
  writeFile("ARC/.zapsweep-upload00.new", "an upload");
  // The new archive, named but not yet renamed; the old one linked aside.
  writeFile("ARC/.zapsweep-abcdefgh.new", "half a new archive");
  fs::create_hard_link(hostPath("ARC/GAME.ZIP"), hostPath("ARC/.zapsweep-abcdefgh.old"));
  const struct stat fresh = statOf("ARC/.zapsweep-abcdefgh.new");
  const auto line = [](const char* kind, const struct stat& s, const std::string& path) {
    return std::string(kind) + "\t" + std::to_string(s.st_dev) + "\t" + std::to_string(s.st_ino) + "\t" + path;
  };
  writeFile("ZAPSWEEP/zapwork.rec",
            line("new", fresh, dir + "/.zapsweep-abcdefgh.new") + "\n" +
                line("old", st, dir + "/.zapsweep-abcdefgh.old") + "\t" + dir + "/GAME.ZIP\n" +
                line("new", fresh, dir + "/.zapsweep-upload00.new") + "\n");

  // The archive's name still holds the complete original: the link goes.
  EXPECT_EQ(archiver::recoverCommits(record), 2);
  EXPECT_EQ(readFile("ARC/GAME.ZIP"), original);
  EXPECT_EQ(strays(), std::vector<std::string>{".zapsweep-upload00.new"});
  EXPECT_EQ(readFile("ZAPSWEEP/zapwork.rec"), "");

  // The name holds no complete archive (a power loss after the rename lost
  // the new one's data): the kept old archive goes back under it.
  fs::create_hard_link(hostPath("ARC/GAME.ZIP"), hostPath("ARC/.zapsweep-abcdefgh.old"));
  fs::remove(hostPath("ARC/GAME.ZIP"));
  writeFile("ARC/GAME.ZIP", "PK\x03\x04 cut short");
  writeFile("ZAPSWEEP/zapwork.rec", line("old", st, dir + "/.zapsweep-abcdefgh.old") + "\t" + dir + "/GAME.ZIP\n");
  EXPECT_EQ(archiver::recoverCommits(record), 1);
  EXPECT_EQ(readFile("ARC/GAME.ZIP"), original);
  EXPECT_EQ(strays(), std::vector<std::string>{".zapsweep-upload00.new"});
}


// The lines of a record made by hand: "KIND DEVICE INODE PATH [ARCHIVE]".
std::string recordLine(const char* kind, const struct stat& s, const std::string& path,
                       const std::string& archive = "") {
  return std::string(kind) + "\t" + std::to_string(s.st_dev) + "\t" + std::to_string(s.st_ino) + "\t" + path +
         (archive.empty() ? "" : "\t" + archive) + "\n";
}

// A record of several commits, as a run killed while they waited for their
// directory's flush leaves it: each old archive goes back only where its
// archive's name holds no complete ZIP, and of two kept for one archive, one.
TEST_F(CommitTest, RecoverySettlesEachOfSeveralRecordedCommits) {
  const std::string dir = hostPath("ARC");
  const std::string record = hostPath("ZAPSWEEP/zapwork.rec");
  writeLibzipArchive(hostPath("ARC/OTHER.ZIP"), {{"OTHER.TXT", "other\r\n"}});
  writeLibzipArchive(hostPath("ARC/THIRD.ZIP"), {{"THIRD.TXT", "third\r\n"}});
  const std::string other = readFile("ARC/OTHER.ZIP"), third = readFile("ARC/THIRD.ZIP");
  // GAME.ZIP was replaced and its new archive is whole; OTHER.ZIP and
  // THIRD.ZIP hold no complete archive (their new data never reached the
  // disk). THIRD.ZIP was replaced twice: both of its old archives are kept.
  std::string text;
  const auto keep = [&](const std::string& archive, const std::string& oldName) {
    fs::create_hard_link(hostPath("ARC/" + archive), hostPath("ARC/" + oldName));
    text += recordLine("old", statOf("ARC/" + oldName), dir + "/" + oldName, dir + "/" + archive);
  };
  keep("GAME.ZIP", ".zapsweep-game0000.old");
  keep("OTHER.ZIP", ".zapsweep-other000.old");
  keep("THIRD.ZIP", ".zapsweep-third001.old");
  writeLibzipArchive(hostPath("ARC/SECOND.ZIP"), {{"THIRD.TXT", "third, cleaned\r\n"}});
  fs::rename(hostPath("ARC/SECOND.ZIP"), hostPath("ARC/.zapsweep-third002.old"));
  text += recordLine("old", statOf("ARC/.zapsweep-third002.old"), dir + "/.zapsweep-third002.old",
                     dir + "/THIRD.ZIP");
  writeFile("ARC/.zapsweep-other000.new", "a new archive whose rename was lost");
  text += recordLine("new", statOf("ARC/.zapsweep-other000.new"), dir + "/.zapsweep-other000.new");
  for (const char* name : {"OTHER.ZIP", "THIRD.ZIP"}) {
    fs::remove(hostPath(std::string("ARC/") + name));
    writeFile(std::string("ARC/") + name, "PK\x03\x04 cut short");
  }
  writeFile("ZAPSWEEP/zapwork.rec", text);

  EXPECT_EQ(archiver::inspectCommits(record).pending.size(), 5u);
  EXPECT_EQ(archiver::recoverCommits(record), 5);
  EXPECT_TRUE(archiver::isCompleteZip(hostPath("ARC/GAME.ZIP")));
  EXPECT_EQ(readFile("ARC/OTHER.ZIP"), other);
  EXPECT_EQ(readFile("ARC/THIRD.ZIP"), third);
  EXPECT_EQ(strays(), std::vector<std::string>{});
  EXPECT_EQ(readFile("ZAPSWEEP/zapwork.rec"), "");
}

// A host whose directories cannot be flushed.
class DirectoriesNotFlushed : public dos::FaultInjectingHost {
 public:
  using FaultInjectingHost::FaultInjectingHost;
  int syncFile(int fd) override {
    dos::HostStat st;
    if (statFile(fd, st) == 0 && st.isDirectory) return -EIO;
    return FaultInjectingHost::syncFile(fd);
  }
};

// Commits renamed into place wait for one flush of their directory; until it
// returns each old archive stays linked and recorded, and a run cut short
// then leaves the next start-up only old archives to delete.
TEST_F(CommitTest, CommitsWaitForOneDirectoryFlushWithTheirOldArchivesKept) {
  const std::vector<std::string> archives = {"GAME.ZIP", "OTHER.ZIP", "THIRD.ZIP"};
  const std::string record = hostPath("ZAPSWEEP/zapwork.rec");
  enum class Then { Flushed, KilledBeforeTheFlush, FlushFails };
  for (const Then then : {Then::Flushed, Then::KilledBeforeTheFlush, Then::FlushFails}) {
    const std::string what = then == Then::Flushed ? "flushed" : then == Then::FlushFails ? "flush fails" : "killed";
    fs::remove_all(hostPath("ARC"));
    SetUp();
    std::map<ino_t, std::string> originals;
    for (const std::string& archive : archives) {
      if (archive != "GAME.ZIP")
        writeLibzipArchive(hostPath("ARC/" + archive), {{"BBSAD.TXT", "Call the board!\r\n"}, {"A.TXT", archive}});
      originals[statOf("ARC/" + archive).st_ino] = archive;
    }
    for (const std::string& archive : archives) ASSERT_EQ(clean(archive, false), Kind::Replaced) << what;
    EXPECT_EQ(archiver::commitsWaitingForFlush(), archives.size()) << what;
    EXPECT_FALSE(archiver::directoryFlushDue()) << what;
    const std::string recorded = readFile("ZAPSWEEP/zapwork.rec");
    ASSERT_EQ(strays().size(), archives.size()) << what;
    for (const std::string& stray : strays()) {
      // Each an old archive, under its own inode, in the record with its archive's name.
      const ino_t inode = statOf("ARC/" + stray).st_ino;
      ASSERT_EQ(originals.count(inode), 1u) << what << ": " << stray;
      EXPECT_NE(recorded.find("\t" + std::to_string(inode) + "\t" + hostPath("ARC") + "/" + stray + "\t" +
                              hostPath("ARC") + "/" + originals[inode] + "\n"),
                std::string::npos)
          << what << ": " << stray << " in " << recorded;
    }
    for (const std::string& archive : archives)
      EXPECT_EQ(testing_support::readArchive(hostPath("ARC/" + archive)).data.count("BBSAD.TXT"), 0u) << what;

    if (then == Then::Flushed) {
      EXPECT_EQ(archiver::flushWaitingCommits(), "");
    } else if (then == Then::KilledBeforeTheFlush) {
      EXPECT_EQ(archiver::recoverCommits(record), static_cast<int>(archives.size()));
    } else {
      DirectoriesNotFlushed host(dos::installedHost());
      dos::installHost(&host);
      const std::string note = archiver::flushWaitingCommits();
      dos::installHost(nullptr);
      const std::vector<std::string> kept = strays();
      EXPECT_EQ(kept.size(), archives.size());
      EXPECT_NE(note.find("cannot flush " + hostPath("ARC") + ": "), std::string::npos) << note;
      EXPECT_NE(note.find("; the old archives are kept as "), std::string::npos) << note;
      for (const std::string& stray : kept) EXPECT_NE(note.find(stray), std::string::npos) << note;
      // A later commit of the run writes over none of their lines.
      writeLibzipArchive(hostPath("ARC/LATER.ZIP"), {{"BBSAD.TXT", "Call the board!\r\n"}, {"L.TXT", "later"}});
      ASSERT_EQ(clean("LATER.ZIP"), Kind::Replaced);
      EXPECT_EQ(strays(), kept);
      const std::string left = readFile("ZAPSWEEP/zapwork.rec");
      for (const std::string& stray : kept) EXPECT_NE(left.find("/" + stray + "\t"), std::string::npos) << left;
      EXPECT_EQ(archiver::recoverCommits(record), static_cast<int>(archives.size()));
    }
    EXPECT_EQ(archiver::commitsWaitingForFlush(), 0u) << what;
    EXPECT_EQ(strays(), std::vector<std::string>{}) << what;
    EXPECT_EQ(recordLines(), "") << what;
    for (const std::string& archive : archives) EXPECT_TRUE(archiver::isCompleteZip(hostPath("ARC/" + archive)));
  }
}

// The record is written to the file under its name, whichever file that is
// by then: one put in its place between two commits gets the whole record,
// its own longer text cut away, and the one moved aside is left as it was.
TEST_F(CommitTest, TheRecordGoesToTheFileUnderItsName) {
  writeLibzipArchive(hostPath("ARC/OTHER.ZIP"), {{"BBSAD.TXT", "Call the board!\r\n"}, {"A.TXT", "other"}});
  ASSERT_EQ(clean("GAME.ZIP", false), Kind::Replaced);
  const std::string first = readFile("ZAPSWEEP/zapwork.rec"), firstLines = recordLines();
  ASSERT_EQ(strays().size(), 1u);
  ASSERT_NE(first.find("/" + strays()[0] + "\t"), std::string::npos) << first;
  fs::rename(hostPath("ZAPSWEEP/zapwork.rec"), hostPath("ZAPSWEEP/MOVED.REC"));
  writeFile("ZAPSWEEP/zapwork.rec", std::string(4 * first.size(), '#'));
  ASSERT_EQ(clean("OTHER.ZIP", false), Kind::Replaced);
  const std::string second = readFile("ZAPSWEEP/zapwork.rec");
  EXPECT_EQ(second.compare(0, firstLines.size(), firstLines), 0) << second;
  EXPECT_EQ(second.find('#'), std::string::npos) << second;
  ASSERT_EQ(strays().size(), 2u);
  for (const std::string& stray : strays()) EXPECT_NE(second.find("/" + stray + "\t"), std::string::npos) << second;
  EXPECT_EQ(readFile("ZAPSWEEP/MOVED.REC"), first);
  EXPECT_EQ(archiver::flushWaitingCommits(), "");
  EXPECT_EQ(recordLines(), "");
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// The inodes of the files of `directory` that this process holds open; with
// `namedOnly`, of those that still have a name there (not the unnamed files
// made ahead for the next commits).
std::vector<ino_t> openFilesIn(const std::string& directory, bool namedOnly = false) {
  std::vector<ino_t> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    struct stat st {};
    if (!error && target.rfind(directory + "/", 0) == 0 && ::stat(entry.path().c_str(), &st) == 0 &&
        (st.st_nlink > 0 || !namedOnly))
      found.push_back(st.st_ino);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// An old archive stays open while its old name waits for the directory's
// flush, so that removing the name frees nothing then; once the name is gone
// the file is closed, by a helper thread or, with ZAPSWEEP_JOBS=1, at once.
TEST_F(CommitTest, AnOldArchiveStaysOpenUntilItsNameIsGoneAndNoLonger) {
  for (const char* jobs : {"1", "3"}) {
    ::setenv("ZAPSWEEP_JOBS", jobs, 1);
    writeLibzipArchive(hostPath("ARC/OTHER.ZIP"), {{"BBSAD.TXT", "Call the board!\r\n"}, {"A.TXT", "other"}});
    ASSERT_EQ(clean("GAME.ZIP", false), Kind::Replaced) << jobs;
    ASSERT_EQ(clean("OTHER.ZIP", false), Kind::Replaced) << jobs;
    // The first archive's extraction went with the second's; this lets go
    // of the second.
    archiver::forgetExtraction();
    std::vector<ino_t> old;
    for (const std::string& stray : strays()) old.push_back(statOf("ARC/" + stray).st_ino);
    std::sort(old.begin(), old.end());
    EXPECT_EQ(old.size(), 2u) << jobs;
    EXPECT_EQ(openFilesIn(hostPath("ARC"), true), old) << jobs;
    EXPECT_EQ(archiver::flushWaitingCommits(), "") << jobs;
    archiver::finishCommits();
    EXPECT_EQ(strays(), std::vector<std::string>{}) << jobs;
    EXPECT_EQ(openFilesIn(hostPath("ARC")), std::vector<ino_t>{}) << jobs;
    SetUp();
  }
  ::unsetenv("ZAPSWEEP_JOBS");
}

// With helpers, the file a commit writes is made ahead in the archive's own
// directory. Commits that go from one directory to another each replace
// their archive, and at the end of the commits nothing made ahead is left
// open in either.
TEST_F(CommitTest, FilesMadeAheadFollowTheDirectoryOfEachCommit) {
  ::setenv("ZAPSWEEP_JOBS", "3", 1);
  makeDirectory("ARC2");
  for (const std::string dir : {"ARC", "ARC2", "ARC"}) {
    for (int round = 0; round < 4; ++round) {
      const std::string archive = dir + "/R" + std::to_string(round) + ".ZIP";
      if (exists(archive)) fs::remove(hostPath(archive));
      writeLibzipArchive(hostPath(archive), {{"BBSAD.TXT", "Call the board!\r\n"}, {"A.TXT", archive}});
      const ino_t before = statOf(archive).st_ino;
      extract("C:\\" + dir + "\\R" + std::to_string(round) + ".ZIP");
      fs::remove(hostPath(temp("BBSAD.TXT")));
      rebuild("C:\\" + dir + "\\R" + std::to_string(round) + ".ZIP", kBanner);
      ASSERT_EQ(archiver::lastRebuild().kind, Kind::Replaced) << archive;
      EXPECT_NE(statOf(archive).st_ino, before) << archive;
      EXPECT_EQ(testing_support::readArchive(hostPath(archive)).names, std::vector<std::string>{"A.TXT"}) << archive;
      fs::remove_all(hostPath(temp("")));
      makeDirectory(temp(""));
    }
  }
  archiver::forgetExtraction();
  EXPECT_EQ(archiver::flushWaitingCommits(), "");
  archiver::finishCommits();
  EXPECT_EQ(openFilesIn(hostPath("ARC")), std::vector<ino_t>{});
  EXPECT_EQ(openFilesIn(hostPath("ARC2")), std::vector<ino_t>{});
  ::unsetenv("ZAPSWEEP_JOBS");
}

// The commit that makes kCommitsPerDirectoryFlush waiting ones flushes the
// directory itself.
// The record keeps its length meanwhile, a whole number of blocks, and gets
// its true length back at the end of the run's commits.
TEST_F(CommitTest, TheDirectoryIsFlushedOnceEnoughCommitsWait) {
  std::uintmax_t length = 0;
  for (std::size_t i = 1; i <= archiver::kCommitsPerDirectoryFlush; ++i) {
    const std::string archive = "A" + std::to_string(i) + ".ZIP";
    writeLibzipArchive(hostPath("ARC/" + archive), {{"BBSAD.TXT", "Call the board!\r\n"}, {"A.TXT", archive}});
    ASSERT_EQ(clean(archive, false), Kind::Replaced);
    const std::size_t waiting = i == archiver::kCommitsPerDirectoryFlush ? 0 : i;
    EXPECT_EQ(archiver::commitsWaitingForFlush(), waiting) << archive;
    EXPECT_EQ(strays().size(), waiting) << archive;
    const std::uintmax_t now = fs::file_size(hostPath("ZAPSWEEP/zapwork.rec"));
    EXPECT_EQ(now % 4096, 0u) << archive;
    EXPECT_GE(now, length) << archive;
    length = now;
  }
  EXPECT_EQ(recordLines(), "");
  EXPECT_GT(length, 0u);
  archiver::finishCommits();
  EXPECT_EQ(readFile("ZAPSWEEP/zapwork.rec"), "");
}

// Counts the flushes of the commit record and its writes out to the device,
// and tells the kind of file system it likes.
class RecordFlushes : public dos::HostWrapper {
 public:
  RecordFlushes(dos::Host& inner, bool ext) : HostWrapper(inner), ext_(ext) {}
  int syncData(int fd) override {
    ++flushes;
    return HostWrapper::syncData(fd);
  }
  int writeOutData(int fd) override {
    ++writesOut;
    return HostWrapper::writeOutData(fd);
  }
  int fileSystemKind(int fd, std::uint64_t& kind) override {
    const int r = HostWrapper::fileSystemKind(fd, kind);
    kind = ext_ ? 0xEF53 : 0x58465342;
    return r;
  }
  int flushes = 0;
  int writesOut = 0;

 private:
  bool ext_;
};

// On ext4, where the new archive's flush flushes the device, the record's
// line is only written out to it, once a flush made the record's length
// durable; elsewhere every line is flushed. Either way each commit's lines are
// in the record before the names are made, and none is left after.
TEST_F(CommitTest, OnExt4TheNewArchivesFlushMakesTheRecordDurableToo) {
  for (const bool ext : {true, false}) {
    RecordFlushes host(dos::installedHost(), ext);
    dos::installHost(&host);
    struct Restore {
      ~Restore() { dos::installHost(nullptr); }
    } restore;
    // A record state of its own for each pass.
    archiver::recoverCommits(hostPath("ZAPSWEEP/zapwork.rec"));
    for (int i = 1; i <= 3; ++i) {
      const std::string archive = "R" + std::to_string(i) + ".ZIP";
      writeLibzipArchive(hostPath("ARC/" + archive), {{"BBSAD.TXT", "Call the board!\r\n"}, {"A.TXT", archive}});
      ASSERT_EQ(clean(archive, false), Kind::Replaced) << archiver::lastRebuild().reason;
      for (const std::string& stray : strays())
        EXPECT_NE(recordLines().find("/" + stray + "\t"), std::string::npos) << stray;
    }
    EXPECT_EQ(host.flushes, ext ? 1 : 3) << ext;
    EXPECT_EQ(host.writesOut, ext ? 2 : 0) << ext;
    EXPECT_EQ(archiver::flushWaitingCommits(), "");
    archiver::finishCommits();
    EXPECT_EQ(readFile("ZAPSWEEP/zapwork.rec"), "");
    EXPECT_EQ(strays(), std::vector<std::string>{});
  }
}

// A host whose file system refuses hard links: no old archive can be kept.
class LinksRefused : public dos::FaultInjectingHost {
 public:
  using FaultInjectingHost::FaultInjectingHost;
  int linkAt(int, const std::string&, int, const std::string&) override { return -EPERM; }
};

// Where no old archive can be kept, nothing guards the old archive's blocks
// until the rename is on disk: the commit flushes the directory at once.
TEST_F(CommitTest, WithoutAnOldArchiveKeptTheDirectoryIsFlushedAtOnce) {
  LinksRefused host(dos::installedHost());
  dos::installHost(&host);
  struct Restore {
    ~Restore() { dos::installHost(nullptr); }
  } restore;
  writeLibzipArchive(hostPath("ARC/OTHER.ZIP"), {{"BBSAD.TXT", "Call the board!\r\n"}, {"OTHER.TXT", "other"}});
  for (const char* archive : {"GAME.ZIP", "OTHER.ZIP"}) {
    ASSERT_EQ(clean(archive, false), Kind::Replaced) << archiver::lastRebuild().reason;
    EXPECT_EQ(archiver::commitsWaitingForFlush(), 0u) << archive;
    EXPECT_EQ(strays(), std::vector<std::string>{}) << archive;
    EXPECT_EQ(recordLines(), "") << archive;
    EXPECT_TRUE(archiver::isCompleteZip(hostPath(std::string("ARC/") + archive)));
  }
}

// A host on which no unnamed file can be made, as on file systems without
// O_TMPFILE: the new archive has a temporary name, recorded, from the start.
class WithoutUnnamedFiles : public dos::FaultInjectingHost {
 public:
  using FaultInjectingHost::FaultInjectingHost;
  int createUnnamed(int, int) override { return -EOPNOTSUPP; }
};

TEST_F(CommitTest, WithoutUnnamedFilesTheTemporaryNameIsRecordedAndGoes) {
  WithoutUnnamedFiles host(dos::installedHost());
  dos::installHost(&host);
  struct Restore {
    ~Restore() { dos::installHost(nullptr); }
  } restore;
  extract("C:\\ARC\\GAME.ZIP");
  fs::remove(hostPath(temp("BBSAD.TXT")));
  // The record names the new archive while it is being written.
  const std::string record = hostPath("ZAPSWEEP/zapwork.rec");
  const int dir = ::open(hostPath("ARC").c_str(), O_RDONLY | O_DIRECTORY);
  {
    archiver::NewArchiveFile file(dir, hostPath("ARC"), record);
    ASSERT_EQ(strays().size(), 1u);
    EXPECT_NE(readFile("ZAPSWEEP/zapwork.rec").find("new\t"), std::string::npos);
    EXPECT_NE(readFile("ZAPSWEEP/zapwork.rec").find("/" + strays()[0] + "\n"), std::string::npos);
  }
  ::close(dir);
  EXPECT_EQ(strays(), std::vector<std::string>{});
  EXPECT_EQ(recordLines(), "");
  rebuild("C:\\ARC\\GAME.ZIP", kBanner);
  EXPECT_EQ(archiver::lastRebuild().kind, Kind::Replaced) << archiver::lastRebuild().reason;
  EXPECT_EQ(archiver::flushWaitingCommits(), "");
  EXPECT_TRUE(archiver::isCompleteZip(hostPath("ARC/GAME.ZIP")));
  EXPECT_EQ(strays(), std::vector<std::string>{});
  EXPECT_EQ(recordLines(), "");
}

// A host operation that fails anywhere in the extraction, the rebuild or the
// commit, once or from then on, leaves the archive's name holding the archive
// as found or the whole cleaned one, and beside it only names that the commit
// record holds, which the next start-up removes, even after the commit of
// another archive has used the record; with unnamed files and without.
TEST_F(CommitTest, AHostOperationFailingAnywhereLeavesTheArchiveWhole) {
  dos::FaultInjectingHost withUnnamedFiles(dos::installedHost());
  WithoutUnnamedFiles withoutUnnamedFiles(dos::installedHost());
  for (dos::FaultInjectingHost* host : {static_cast<dos::FaultInjectingHost*>(&withUnnamedFiles),
                                        static_cast<dos::FaultInjectingHost*>(&withoutUnnamedFiles)}) {
    faultEachOperation(*host, host == &withUnnamedFiles);
    if (HasFailure()) return;
  }
}

void CommitTest::faultEachOperation(dos::FaultInjectingHost& faults, bool unnamedFiles) {
  const std::string label = unnamedFiles ? "with unnamed files" : "without unnamed files";
  const std::string& original = original_;
  const std::string record = hostPath("ZAPSWEEP/zapwork.rec");
  dos::installHost(&faults);
  struct Restore {
    ~Restore() { dos::installHost(nullptr); }
  } restore;
  const auto startAgain = [&] {
    fs::remove(hostPath("ARC/GAME.ZIP"));
    writeFile("ARC/GAME.ZIP", original);
    dos::setVolumeLabel("DRIVE_C");
    archiver::forgetExtraction();
  };
  // Why the archive is neither as found nor cleaned and complete; empty when it is one of them.
  const auto notWhole = [&]() -> std::string {
    if (!exists("ARC/GAME.ZIP")) return "the archive is gone";
    if (readFile("ARC/GAME.ZIP") == original) return "";
    const auto contents = testing_support::readArchive(hostPath("ARC/GAME.ZIP"));
    if (!contents.opened) return "the archive does not open";
    if (contents.names != std::vector<std::string>{"README.TXT"} || contents.data.at("README.TXT") != "Push the crates.\r\n")
      return "the archive holds other members";
    return "";
  };

  // The operations of one cleaning, counted once the layer's caches are warm.
  startAgain();
  ASSERT_EQ(clean(), Kind::Replaced);
  startAgain();
  const std::uint64_t before = faults.operations();
  ASSERT_EQ(clean(), Kind::Replaced);
  const std::uint64_t operations = faults.operations() - before;

  const int errors[] = {EIO, ENOSPC, EACCES};
  int runs = 0, asFound = 0, replaced = 0, leftForRecovery = 0, leftUnrecorded = 0;
  for (std::uint64_t n = 1; n <= operations; ++n) {
    for (const bool persistent : {false, true}) {
      startAgain();
      writeLibzipArchive(hostPath("ARC/OTHER.ZIP"), {{"BBSAD.TXT", "Call the board!\r\n"}, {"OTHER.TXT", "other"}});
      faults.failAt(n, errors[n % 3], persistent);
      clean();
      faults.clearFault();
      // The next archive of the run.
      EXPECT_EQ(clean("OTHER.ZIP"), Kind::Replaced);
      fs::remove(hostPath("ARC/OTHER.ZIP"));
      ++runs;
      const std::string where = label + ", fault at operation " + std::to_string(n) + (persistent ? " on" : "");
      EXPECT_EQ(notWhole(), "") << where;
      const std::string recorded = exists("ZAPSWEEP/zapwork.rec") ? readFile("ZAPSWEEP/zapwork.rec") : "";
      std::vector<std::string> unrecorded;
      for (const std::string& stray : strays()) {
        const bool named = recorded.find("/" + stray + "\n") != std::string::npos ||
                           recorded.find("/" + stray + "\t") != std::string::npos;
        if (named) continue;
        // The one name nothing can help: a temporary name made without an
        // unnamed file, when every operation fails from just after its
        // making, before the record names it (and its removal fails too).
        // It is empty, and never an archive's name.
        const bool emptyTemporary = !unnamedFiles && persistent && fs::file_size(hostPath("ARC/" + stray)) == 0;
        EXPECT_TRUE(emptyTemporary) << where << ": " << stray << " is not in the commit record";
        unrecorded.push_back(stray);
      }
      if (!unrecorded.empty()) ++leftUnrecorded;
      if (strays().size() > unrecorded.size()) ++leftForRecovery;
      archiver::recoverCommits(record);
      EXPECT_EQ(strays(), unrecorded) << where;
      for (const std::string& stray : unrecorded) fs::remove(hostPath("ARC/" + stray));
      EXPECT_EQ(notWhole(), "") << where << ", after the recovery";
      (readFile("ARC/GAME.ZIP") == original ? asFound : replaced) += 1;
      if (HasFailure()) return;
    }
  }
  // Faults came before the rename (the archive as found) and after it.
  EXPECT_GT(asFound, 0);
  EXPECT_GT(replaced, 0);
  std::printf("[ figures  ] %s: %llu host operations in one cleaning; %d faulted runs: %d left the archive as "
              "found, %d cleaned, %d left names for the recovery, %d an empty temporary file unrecorded\n",
              label.c_str(), static_cast<unsigned long long>(operations), runs, asFound, replaced, leftForRecovery,
              leftUnrecorded);
}

}  // namespace
}  // namespace archiver_test
