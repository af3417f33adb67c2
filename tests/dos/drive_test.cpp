// Drives, DOS paths and the directory services over a temporary host
// directory: how names are found, where paths may lead, and which failure kind
// each refusal gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/files.h"
#include "dos/host.h"
#include "dos/scratch_host.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace {

using dos::FailureKind;

using testing_support::failureOf;

using DriveTest = TempDrive;

TEST_F(DriveTest, NamesAreFoundWithoutRegardToCaseExactNameFirst) {
  writeFile("ZAPSWEEP/TempDir/Game.Zip", "x");
  dos::ResolvedPath p = dos::resolvePath("\\zapsweep\\TEMPDIR\\game.zip");
  EXPECT_TRUE(p.exists);
  EXPECT_FALSE(p.isDirectory);
  EXPECT_EQ(p.hostPath, hostPath("ZAPSWEEP/TempDir/Game.Zip"));
  EXPECT_EQ(dos::dosPathOf(p), "C:\\ZAPSWEEP\\TempDir\\Game.Zip");

  // Two host names that differ only in case: the exact one wins, else the
  // first in byte order.
  writeFile("ZAPSWEEP/abc", "lower");
  writeFile("ZAPSWEEP/ABC", "upper");
  EXPECT_EQ(dos::resolvePath("\\ZAPSWEEP\\abc").levels.back(), "abc");
  EXPECT_EQ(dos::resolvePath("\\ZAPSWEEP\\ABC").levels.back(), "ABC");
  EXPECT_EQ(dos::resolvePath("\\ZAPSWEEP\\Abc").levels.back(), "ABC");
}

TEST_F(DriveTest, PathFormsAndTheCurrentDirectory) {
  makeDirectory("ZAPSWEEP/TEMPDIR/A");
  EXPECT_EQ(dos::currentDirectory(), "C:\\");
  dos::changeDirectory("\\zapsweep");
  EXPECT_EQ(dos::currentDirectory(), "C:\\ZAPSWEEP");

  struct Case {
    const char* path;
    const char* dos;
  } cases[] = {
      {"tempdir\\a", "C:\\ZAPSWEEP\\TEMPDIR\\A"},
      {"TEMPDIR/A", "C:\\ZAPSWEEP\\TEMPDIR\\A"},
      {"C:tempdir", "C:\\ZAPSWEEP\\TEMPDIR"},
      {"/zapsweep/tempdir", "C:\\ZAPSWEEP\\TEMPDIR"},
      {"C:\\ZAPSWEEP\\.\\TEMPDIR\\\\A\\", "C:\\ZAPSWEEP\\TEMPDIR\\A"},
      {"..", "C:\\"},
      {"..\\..\\..\\..", "C:\\"},
      {"\\..\\..\\zapsweep", "C:\\ZAPSWEEP"},
      {"tempdir\\..\\..\\..\\ZAPSWEEP\\tempdir\\A\\..", "C:\\ZAPSWEEP\\TEMPDIR"},
      {"new.txt", "C:\\ZAPSWEEP\\new.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    dos::ResolvedPath p = dos::resolvePath(c.path);
    EXPECT_EQ(dos::dosPathOf(p), c.dos);
    EXPECT_EQ(p.hostPath.compare(0, root().size(), root()), 0);
  }
  EXPECT_FALSE(dos::resolvePath("new.txt").exists);
  dos::changeDirectory("tempdir\\a");
  EXPECT_EQ(dos::currentDirectory(), "C:\\ZAPSWEEP\\TEMPDIR\\A");
  // Mounting C again starts at its root.
  dos::mountDrive('C', root());
  EXPECT_EQ(dos::currentDirectory(), "C:\\");
}

TEST_F(DriveTest, OtherDriveLettersAndDeviceUnavailable) {
  TempDrive other;  // mounts its own C:, so mount ours back
  dos::mountDrive('C', root());
  dos::mountDrive('d', other.root());
  other.writeFile("FILES/A.ZIP", "zip");
  EXPECT_EQ(dos::dosPathOf(dos::resolvePath("d:\\files\\a.zip")), "D:\\FILES\\A.ZIP");
  EXPECT_EQ(dos::resolvePath("D:\\FILES\\A.ZIP").hostPath, other.hostPath("FILES/A.ZIP"));
  EXPECT_EQ(failureOf([] { dos::resolvePath("E:\\FILES"); }), FailureKind::DeviceUnavailable);
  EXPECT_EQ(failureOf([] { dos::changeDirectory("Q:\\"); }), FailureKind::DeviceUnavailable);
  EXPECT_EQ(failureOf([] { dos::openFile(1, "X:\\A.TXT", dos::OpenMode::Input); }),
            FailureKind::DeviceUnavailable);
}

TEST_F(DriveTest, DrivesFromTheEnvironment) {
  TempDrive other;
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  makeDirectory("ZAPSWEEP/TEMPDIR");
  ::setenv("ZAPSWEEP_DRIVE", root().c_str(), 1);
  ::setenv("ZAPSWEEP_DRIVE_D", other.root().c_str(), 1);
  ASSERT_EQ(::chdir(hostPath("ZAPSWEEP/TEMPDIR").c_str()), 0);
  dos::mountDrivesFromEnvironment();
  EXPECT_EQ(dos::currentDirectory(), "C:\\ZAPSWEEP\\TEMPDIR");
  EXPECT_EQ(dos::resolvePath("D:\\").hostPath, other.root());

  // Started outside the work drive: its root.
  ASSERT_EQ(::chdir(other.root().c_str()), 0);
  dos::mountDrivesFromEnvironment();
  EXPECT_EQ(dos::currentDirectory(), "C:\\");

  // No setting: the work drive is where the program was started.
  ::unsetenv("ZAPSWEEP_DRIVE");
  ::unsetenv("ZAPSWEEP_DRIVE_D");
  ASSERT_EQ(::chdir(root().c_str()), 0);
  dos::mountDrivesFromEnvironment();
  EXPECT_TRUE(dos::resolvePath("\\ZAPSWEEP").isDirectory);
  EXPECT_EQ(failureOf([] { dos::resolvePath("D:\\"); }), FailureKind::DeviceUnavailable);
  ASSERT_EQ(::chdir(saved), 0);
}

// Every refusal of the directory services and of opening, with its kind.
TEST_F(DriveTest, RefusalsGiveTheirFailureKinds) {
  writeFile("ZAPSWEEP/FILE.TXT", "x");
  writeFile("ZAPSWEEP/RO.TXT", "x");
  writeFile("ZAPSWEEP/FULL/KEEP.TXT", "x");
  makeDirectory("ZAPSWEEP/EMPTY");
  makeDirectory("ZAPSWEEP/TEMPDIR/A");
  ::chmod(hostPath("ZAPSWEEP/RO.TXT").c_str(), 0444);
  dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR\\A");

  struct Case {
    const char* what;
    std::function<void()> action;
    FailureKind kind;
  };
  using dos::OpenMode;
  const Case cases[] = {
      {"read a missing file", [] { dos::openFile(1, "\\ZAPSWEEP\\NONE.TXT", OpenMode::Input); },
       FailureKind::FileNotFound},
      {"binary-read a missing file", [] { dos::openFile(1, "\\ZAPSWEEP\\NONE", OpenMode::Binary); },
       FailureKind::FileNotFound},
      {"delete a missing file", [] { dos::deleteFile("\\ZAPSWEEP\\NONE.TXT"); }, FailureKind::FileNotFound},
      {"delete a pattern matching nothing", [] { dos::deleteFiles("\\ZAPSWEEP\\*.ZIP"); },
       FailureKind::FileNotFound},
      {"rename a missing file", [] { dos::renameFile("\\ZAPSWEEP\\NONE", "\\ZAPSWEEP\\N2"); },
       FailureKind::FileNotFound},
      {"missing directory in a path", [] { dos::openFile(1, "\\NODIR\\A.TXT", OpenMode::Output); },
       FailureKind::PathNotFound},
      {"a file used as a directory", [] { dos::resolvePath("\\ZAPSWEEP\\FILE.TXT\\A"); },
       FailureKind::PathNotFound},
      {"chdir to a missing directory", [] { dos::changeDirectory("\\ZAPSWEEP\\NONE"); },
       FailureKind::PathNotFound},
      {"chdir to a file", [] { dos::changeDirectory("\\ZAPSWEEP\\FILE.TXT"); }, FailureKind::PathNotFound},
      {"rmdir a missing directory", [] { dos::removeDirectory("\\ZAPSWEEP\\NONE"); },
       FailureKind::PathNotFound},
      {"rmdir the current directory", [] { dos::removeDirectory("\\ZAPSWEEP\\TEMPDIR\\A"); },
       FailureKind::PathNotFound},
      {"rmdir a directory holding the current one", [] { dos::removeDirectory("\\zapsweep\\tempdir"); },
       FailureKind::PathNotFound},
      {"rmdir the root", [] { dos::removeDirectory("\\"); }, FailureKind::PathNotFound},
      {"mkdir an existing directory", [] { dos::makeDirectory("\\ZAPSWEEP\\empty"); },
       FailureKind::PathFileAccessError},
      {"mkdir over an existing file", [] { dos::makeDirectory("\\ZAPSWEEP\\FILE.TXT"); },
       FailureKind::PathFileAccessError},
      {"rmdir a directory that is not empty", [] { dos::removeDirectory("\\ZAPSWEEP\\FULL"); },
       FailureKind::PathFileAccessError},
      {"delete a read-only file", [] { dos::deleteFile("\\ZAPSWEEP\\RO.TXT"); },
       FailureKind::PathFileAccessError},
      {"open a read-only file for output", [] { dos::openFile(1, "\\ZAPSWEEP\\RO.TXT", OpenMode::Output); },
       FailureKind::PathFileAccessError},
      {"open a read-only file for append", [] { dos::openFile(1, "\\ZAPSWEEP\\RO.TXT", OpenMode::Append); },
       FailureKind::PathFileAccessError},
      {"open a directory", [] { dos::openFile(1, "\\ZAPSWEEP\\EMPTY", OpenMode::Input); },
       FailureKind::PathFileAccessError},
      {"rename onto an existing name", [] { dos::renameFile("\\ZAPSWEEP\\FILE.TXT", "\\ZAPSWEEP\\ro.txt"); },
       FailureKind::FileAlreadyExists},
      {"a control character", [] { dos::resolvePath(std::string("\\ZAPSWEEP\\A\x01.TXT")); },
       FailureKind::BadFileName},
      {"a NUL byte", [] { dos::resolvePath(std::string("\\ZAPSWEEP\\A\0B", 12)); }, FailureKind::BadFileName},
      {"a quote", [] { dos::resolvePath("\\ZAPSWEEP\\\"A\""); }, FailureKind::BadFileName},
      {"a bar", [] { dos::openFile(1, "A|B", OpenMode::Output); }, FailureKind::BadFileName},
      {"angle brackets", [] { dos::makeDirectory("\\<A>"); }, FailureKind::BadFileName},
      {"a colon past the drive", [] { dos::resolvePath("C:\\ZAPSWEEP\\A:B"); }, FailureKind::BadFileName},
      {"a wildcard without a pattern", [] { dos::openFile(1, "\\ZAPSWEEP\\*.TXT", OpenMode::Input); },
       FailureKind::BadFileName},
      {"a wildcard in a directory level", [] { dos::deleteFiles("\\ZAP*\\*.TXT"); }, FailureKind::BadFileName},
      {"a wildcard in a single delete", [] { dos::deleteFile("\\ZAPSWEEP\\*.TXT"); }, FailureKind::BadFileName},
      {"an empty file name", [] { dos::openFile(1, "", OpenMode::Input); }, FailureKind::BadFileNameOrNumber},
      {"file number 0", [] { dos::openFile(0, "\\ZAPSWEEP\\FILE.TXT", OpenMode::Input); },
       FailureKind::BadFileNameOrNumber},
      {"file number 16", [] { dos::openFile(16, "\\ZAPSWEEP\\FILE.TXT", OpenMode::Input); },
       FailureKind::BadFileNameOrNumber},
      {"read a number not open", [] { dos::readByte(3); }, FailureKind::BadFileNameOrNumber},
      {"mode of a number not open", [] { dos::modeOf(3); }, FailureKind::BadFileNameOrNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failureOf(c.action), c.kind);
    dos::closeAllFiles();
  }
  // Nothing was changed by the refusals.
  EXPECT_TRUE(exists("ZAPSWEEP/RO.TXT"));
  EXPECT_TRUE(exists("ZAPSWEEP/FILE.TXT"));
  EXPECT_TRUE(exists("ZAPSWEEP/FULL/KEEP.TXT"));
  EXPECT_TRUE(exists("ZAPSWEEP/TEMPDIR/A"));
}

TEST_F(DriveTest, DirectoryServicesDoTheirWork) {
  dos::changeDirectory("\\zapsweep");
  dos::makeDirectory("TEMPDIR");
  EXPECT_TRUE(exists("ZAPSWEEP/TEMPDIR"));
  dos::changeDirectory("tempdir");
  dos::changeDirectory("\\ZAPSWEEP");
  dos::removeDirectory("TempDir");
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR"));

  writeFile("ZAPSWEEP/A.TXT", "a");
  dos::renameFile("a.txt", "\\zapsweep\\b.txt");
  EXPECT_FALSE(exists("ZAPSWEEP/A.TXT"));
  EXPECT_EQ(readFile("ZAPSWEEP/b.txt"), "a");

  dos::setReadOnly("B.TXT", true);
  EXPECT_FALSE(dos::resolvePath("b.txt").writable);
  EXPECT_EQ(failureOf([] { dos::deleteFile("b.txt"); }), FailureKind::PathFileAccessError);
  dos::setReadOnly("B.TXT", false);
  dos::deleteFile("b.txt");
  EXPECT_FALSE(exists("ZAPSWEEP/b.txt"));
}

TEST_F(DriveTest, DeleteFilesTakesEveryMatchAndKeepsReadOnlyOnes) {
  writeFile("ZAPSWEEP/A.LST", "");
  writeFile("ZAPSWEEP/b.lst", "");
  writeFile("ZAPSWEEP/KEEP.TXT", "");
  writeFile("ZAPSWEEP/RO.LST", "");
  makeDirectory("ZAPSWEEP/DIR.LST");
  ::chmod(hostPath("ZAPSWEEP/RO.LST").c_str(), 0444);
  EXPECT_EQ(failureOf([] { dos::deleteFiles("\\ZAPSWEEP\\*.lst"); }), FailureKind::PathFileAccessError);
  EXPECT_FALSE(exists("ZAPSWEEP/A.LST"));
  EXPECT_FALSE(exists("ZAPSWEEP/b.lst"));
  EXPECT_TRUE(exists("ZAPSWEEP/RO.LST"));
  EXPECT_TRUE(exists("ZAPSWEEP/KEEP.TXT"));
  EXPECT_TRUE(exists("ZAPSWEEP/DIR.LST"));
  // A name without wildcards is one file.
  dos::deleteFiles("\\ZAPSWEEP\\keep.txt");
  EXPECT_FALSE(exists("ZAPSWEEP/KEEP.TXT"));
}

TEST_F(DriveTest, ListingIsSortedAndHidesTheLabelFile) {
  writeFile(".volume-label", "WORK");
  writeFile("b.txt", "12345");
  writeFile("A.TXT", "");
  makeDirectory("C");
  std::vector<dos::DirectoryEntry> root = dos::listDirectory("\\");
  ASSERT_EQ(root.size(), 4u);
  EXPECT_EQ(root[0].name, "A.TXT");
  EXPECT_EQ(root[1].name, "C");
  EXPECT_TRUE(root[1].isDirectory);
  EXPECT_EQ(root[2].name, "ZAPSWEEP");
  EXPECT_EQ(root[3].name, "b.txt");
  EXPECT_EQ(root[3].size, 5u);
  EXPECT_TRUE(dos::listDirectory("\\ZAPSWEEP").empty());
  EXPECT_EQ(failureOf([] { dos::listDirectory("\\NONE"); }), FailureKind::PathNotFound);
}

TEST(Patterns, MatchDosStyleWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.zip", "GAME.ZIP", true},   {"*.zip", "game.zip", true},   {"*.zip", "GAME.ZIPX", false},
      {"*.zip", "ZIP", false},       {"*.*", "README", true},       {"*.*", "A.B.C", true},
      {"*", ".hidden", true},        {"A?C.*", "abc.txt", true},    {"A?C.*", "ABBC.TXT", false},
      {"FOO.*", "FOO", true},        {"ZAP*.LST", "zapdir3.lst", true}, {"X", "x", true},
      {"?", "", false},              {"*.TXT", "A.TX", false},
      {"*.*", "", true},             {"*", "", true},               {"*.*", ".", true},
      {"*.*", "NAME.", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::matchesPattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

TEST_F(DriveTest, VolumeLabelIsTheLabelFileByteForByte) {
  EXPECT_EQ(dos::volumeLabel(), "");
  dos::setVolumeLabel("MISSING_VOL");
  EXPECT_EQ(readFile(".volume-label"), "MISSING_VOL");
  EXPECT_EQ(dos::volumeLabel(), "MISSING_VOL");
  writeFile(".volume-label", "\x81 odd\xff");
  EXPECT_EQ(dos::volumeLabel(), "\x81 odd\xff");
  dos::setVolumeLabel("");
  EXPECT_FALSE(exists(".volume-label"));
  dos::setVolumeLabel("");  // no label to remove
  EXPECT_EQ(dos::volumeLabel(), "");
}

// The stand-in starts as the drive's label, read when first used, takes every
// change in memory, and never writes the drive; off again, the drive's own
// label shows as it always was.
TEST_F(DriveTest, LabelStandInNeverWritesTheDrive) {
  writeFile(".volume-label", "DRIVEC");
  dos::useLabelStandIn(true);
  writeFile(".volume-label", "LATER");  // read at the first use, not before
  EXPECT_EQ(dos::volumeLabel(), "LATER");
  dos::setVolumeLabel("MISSING_VOL");
  EXPECT_EQ(dos::volumeLabel(), "MISSING_VOL");
  dos::setVolumeLabel("");
  EXPECT_EQ(dos::volumeLabel(), "");
  EXPECT_EQ(readFile(".volume-label"), "LATER");
  // Another drive C: brings its own label.
  TempDrive other;
  other.writeFile(".volume-label", "OTHER");
  dos::mountDrive('C', other.root());
  EXPECT_EQ(dos::volumeLabel(), "OTHER");
  dos::mountDrive('C', root());
  dos::useLabelStandIn(false);
  EXPECT_EQ(dos::volumeLabel(), "LATER");
  dos::setVolumeLabel("REAL");
  EXPECT_EQ(readFile(".volume-label"), "REAL");
}

// Kept in memory, the label is read from its file once and written only when
// it changes; "no label" is no file, not an empty one. A write that fails
// keeps nothing, so that the file is read again.
class KeptLabelTest : public TempDrive {
 protected:
  KeptLabelTest() : faults_(posix_) {
    dos::installHost(&faults_);
    dos::keepVolumeLabel(true);
  }
  ~KeptLabelTest() override {
    dos::keepVolumeLabel(false);
    dos::installHost(nullptr);
  }
  std::uint64_t operationsOf(const std::function<void()>& f) {
    const std::uint64_t before = faults_.operations();
    f();
    return faults_.operations() - before;
  }
  dos::PosixHost posix_;
  dos::FaultInjectingHost faults_;
};

TEST_F(KeptLabelTest, ReadOnceAndWrittenOnlyWhenItChanges) {
  writeFile(".volume-label", "DRIVEC");
  EXPECT_EQ(dos::volumeLabel(), "DRIVEC");
  EXPECT_EQ(operationsOf([] { EXPECT_EQ(dos::volumeLabel(), "DRIVEC"); }), 0u);
  EXPECT_EQ(operationsOf([] { dos::setVolumeLabel("DRIVEC"); }), 0u);
  dos::setVolumeLabel("MISSING_VOL");
  EXPECT_EQ(readFile(".volume-label"), "MISSING_VOL");
  EXPECT_EQ(operationsOf([] { EXPECT_EQ(dos::volumeLabel(), "MISSING_VOL"); }), 0u);
  dos::setVolumeLabel("");
  EXPECT_FALSE(exists(".volume-label"));
  EXPECT_EQ(operationsOf([] { dos::setVolumeLabel(""); }), 0u);

  // An empty label file is a label file: clearing the label removes it.
  writeFile(".volume-label", "");
  dos::keepVolumeLabel(true);  // forgets what was kept
  EXPECT_EQ(dos::volumeLabel(), "");
  dos::setVolumeLabel("");
  EXPECT_FALSE(exists(".volume-label"));
}

TEST_F(KeptLabelTest, AFailedWriteKeepsNothing) {
  writeFile(".volume-label", "DRIVEC");
  EXPECT_EQ(dos::volumeLabel(), "DRIVEC");
  // The open truncates the file; the write after it fails.
  faults_.failAt(2, EIO, false);
  EXPECT_EQ(failureOf([] { dos::setVolumeLabel("MISSING_VOL"); }), FailureKind::DeviceIOError);
  EXPECT_EQ(dos::volumeLabel(), "");
  dos::setVolumeLabel("DRIVEC");
  EXPECT_EQ(readFile(".volume-label"), "DRIVEC");
  // The stand-in comes first and never writes the drive.
  dos::useLabelStandIn(true);
  dos::setVolumeLabel("TRIAL");
  EXPECT_EQ(dos::volumeLabel(), "TRIAL");
  dos::useLabelStandIn(false);
  EXPECT_EQ(readFile(".volume-label"), "DRIVEC");
  EXPECT_EQ(dos::volumeLabel(), "DRIVEC");
}

// A link is never a way out of the drive: no level may pass through one, no
// link is opened, and deleting one removes the link alone.
TEST_F(DriveTest, SymbolicLinksAreNotFollowed) {
  TempDrive outside;
  dos::mountDrive('C', root());
  outside.writeFile("SECRET.TXT", "secret");
  ASSERT_EQ(::symlink(outside.root().c_str(), hostPath("ZAPSWEEP/OUT").c_str()), 0);
  ASSERT_EQ(::symlink(outside.hostPath("SECRET.TXT").c_str(), hostPath("ZAPSWEEP/LINK.TXT").c_str()), 0);

  using dos::OpenMode;
  EXPECT_EQ(failureOf([] { dos::resolvePath("\\ZAPSWEEP\\OUT\\SECRET.TXT"); }),
            FailureKind::PathFileAccessError);
  EXPECT_EQ(failureOf([] { dos::changeDirectory("\\ZAPSWEEP\\OUT"); }), FailureKind::PathFileAccessError);
  EXPECT_EQ(failureOf([] { dos::listDirectory("\\ZAPSWEEP\\out"); }), FailureKind::PathFileAccessError);
  EXPECT_EQ(failureOf([] { dos::removeDirectory("\\ZAPSWEEP\\OUT"); }), FailureKind::PathFileAccessError);
  EXPECT_EQ(failureOf([] { dos::openFile(1, "\\ZAPSWEEP\\LINK.TXT", OpenMode::Input); }),
            FailureKind::PathFileAccessError);
  EXPECT_EQ(failureOf([] { dos::openFile(1, "\\ZAPSWEEP\\LINK.TXT", OpenMode::Output); }),
            FailureKind::PathFileAccessError);
  EXPECT_EQ(failureOf([] { dos::setReadOnly("\\ZAPSWEEP\\LINK.TXT", true); }),
            FailureKind::PathFileAccessError);
  EXPECT_TRUE(dos::resolvePath("\\ZAPSWEEP\\link.txt").isSymlink);

  dos::deleteFile("\\ZAPSWEEP\\LINK.TXT");
  dos::deleteFiles("\\ZAPSWEEP\\O*");
  EXPECT_FALSE(exists("ZAPSWEEP/LINK.TXT"));
  EXPECT_FALSE(exists("ZAPSWEEP/OUT"));
  EXPECT_EQ(outside.readFile("SECRET.TXT"), "secret");
}

}  // namespace

namespace {

// What the layer remembers between two resolutions never outlives the host's
// own state: names and directories that others change are seen at once.
TEST_F(DriveTest, RememberedNamesFollowChangesMadeOnTheHost) {
  makeDirectory("ZAPSWEEP/WORK");
  // A miss reads the directory once; a case variant made on the host
  // afterwards is found, and one removed there is gone.
  EXPECT_FALSE(dos::resolvePath("\\zapsweep\\work\\note.txt").exists);
  writeFile("ZAPSWEEP/WORK/Note.Txt", "x");
  EXPECT_EQ(dos::resolvePath("\\zapsweep\\work\\note.txt").levels.back(), "Note.Txt");
  writeFile("ZAPSWEEP/WORK/NOTE.tXT", "y");
  EXPECT_EQ(dos::resolvePath("\\zapsweep\\work\\note.txt").levels.back(), "NOTE.tXT");
  ASSERT_EQ(::unlink(hostPath("ZAPSWEEP/WORK/NOTE.tXT").c_str()), 0);
  ASSERT_EQ(::rename(hostPath("ZAPSWEEP/WORK/Note.Txt").c_str(), hostPath("ZAPSWEEP/WORK/Other").c_str()), 0);
  EXPECT_FALSE(dos::resolvePath("\\zapsweep\\work\\note.txt").exists);
  EXPECT_EQ(dos::resolvePath("\\zapsweep\\work\\other").levels.back(), "Other");

  // A directory replaced on the host, or replaced by a link, is walked anew.
  writeFile("ZAPSWEEP/WORK/A.TXT", "a");
  EXPECT_TRUE(dos::resolvePath("\\ZAPSWEEP\\WORK\\A.TXT").exists);
  ASSERT_EQ(::rename(hostPath("ZAPSWEEP/WORK").c_str(), hostPath("ZAPSWEEP/OLD").c_str()), 0);
  EXPECT_EQ(failureOf([] { dos::resolvePath("\\ZAPSWEEP\\WORK\\A.TXT"); }), FailureKind::PathNotFound);
  makeDirectory("ZAPSWEEP/WORK");
  EXPECT_FALSE(dos::resolvePath("\\ZAPSWEEP\\WORK\\A.TXT").exists);
  ASSERT_EQ(::rmdir(hostPath("ZAPSWEEP/WORK").c_str()), 0);
  ASSERT_EQ(::symlink(hostPath("ZAPSWEEP/OLD").c_str(), hostPath("ZAPSWEEP/WORK").c_str()), 0);
  EXPECT_EQ(failureOf([] { dos::resolvePath("\\ZAPSWEEP\\WORK\\A.TXT"); }), FailureKind::PathFileAccessError);
}

}  // namespace

namespace {

// What the archive check asks of the layer: the kind of file a name is, its
// hard links, and every name DOS would take for it, kept up to date as names
// come and go on the host.
TEST_F(DriveTest, FileKindLinksAndNamesAlike) {
  writeFile("FILES/GAME.ZIP", "a");
  ASSERT_EQ(::mkfifo(hostPath("FILES/H.ZIP").c_str(), 0600), 0);
  ASSERT_EQ(::link(hostPath("FILES/GAME.ZIP").c_str(), hostPath("KEPT.ZIP").c_str()), 0);
  const dos::ResolvedPath game = dos::resolvePath("\\files\\game.zip");
  EXPECT_EQ(game.type, dos::FileType::Regular);
  EXPECT_EQ(game.linkCount, 2u);
  EXPECT_EQ(dos::resolvePath("\\FILES\\H.ZIP").type, dos::FileType::Fifo);
  EXPECT_EQ(dos::resolvePath("\\FILES").type, dos::FileType::Directory);
  EXPECT_EQ(dos::listDirectory("\\FILES")[1].type, dos::FileType::Fifo);

  using Names = std::vector<std::string>;
  EXPECT_EQ(dos::namesAlike("\\FILES\\game.zip"), Names{"GAME.ZIP"});
  EXPECT_EQ(dos::namesAlike("\\FILES\\NONE.ZIP"), Names{});
  writeFile("FILES/game.zip", "b");
  writeFile("FILES/Game.Zip", "c");
  EXPECT_EQ(dos::namesAlike("\\FILES\\GAME.ZIP"), (Names{"GAME.ZIP", "Game.Zip", "game.zip"}));
  ASSERT_EQ(::rename(hostPath("FILES/game.zip").c_str(), hostPath("FILES/other.zip").c_str()), 0);
  ASSERT_EQ(::unlink(hostPath("FILES/Game.Zip").c_str()), 0);
  EXPECT_EQ(dos::namesAlike("\\FILES\\GAME.ZIP"), Names{"GAME.ZIP"});
}

TEST(DosNames, WhatADosNameCanHold) {
  for (const char* name : {"GAME.ZIP", "a,b.zip", " LEAD.ZIP", "x~1.zip", "\x81.ZIP"})
    EXPECT_TRUE(dos::isDosName(name)) << name;
  for (const char* name : {"", ".", "..", "A*B.ZIP", "Q?.ZIP", "P|P.ZIP", "G>G.ZIP", "L<L.ZIP", "C:X.ZIP",
                           "B\\S.ZIP", "q\"q.zip", "T\tT.ZIP", "N\nN.ZIP"})
    EXPECT_FALSE(dos::isDosName(name)) << name;
}

}  // namespace

namespace {

// The entries' kinds alone (the dir command's listing) come from the kept
// names and their change notices: after every change made on the host they
// are what a listing that looks at each file tells.
TEST_F(DriveTest, ListedKindsFollowChangesMadeOnTheHost) {
  auto same = [](const std::string& dir) {
    std::vector<std::pair<std::string, dos::FileType>> looked, listed;
    for (const dos::DirectoryEntry& e : dos::listDirectory(dir)) looked.emplace_back(e.name, e.type);
    for (const dos::DirectoryName& e : dos::listDirectoryNames(dir)) {
      listed.emplace_back(e.name, e.type);
      EXPECT_EQ(e.isDirectory, e.type == dos::FileType::Directory) << e.name;
      EXPECT_EQ(e.isSymlink, e.type == dos::FileType::SymbolicLink) << e.name;
    }
    EXPECT_EQ(listed, looked);
    return listed.size();
  };
  const std::string d = "ZAPSWEEP/W/";
  writeFile(d + "A.TXT", "a");
  makeDirectory(d + "SUB");
  ASSERT_EQ(::symlink("SUB", hostPath(d + "LINK").c_str()), 0);
  ASSERT_EQ(::mkfifo(hostPath(d + "PIPE").c_str(), 0600), 0);
  EXPECT_EQ(same("\\ZAPSWEEP\\W"), 4u);
  // Each step changes what a name is, as others might between two listings.
  const std::vector<std::function<void()>> changes = {
      [&] { writeFile(d + "NEW.TXT", "n"); },
      [&] { makeDirectory(d + "NEWDIR"); },
      [&] {
        ASSERT_EQ(::unlink(hostPath(d + "A.TXT").c_str()), 0);
        makeDirectory(d + "A.TXT");
      },
      [&] {
        ASSERT_EQ(::rmdir(hostPath(d + "SUB").c_str()), 0);
        writeFile(d + "SUB", "now a file");
      },
      // Moved over a name that was a file: no notice says the file went.
      [&] { ASSERT_EQ(::rename(hostPath(d + "LINK").c_str(), hostPath(d + "NEW.TXT").c_str()), 0); },
      [&] { ASSERT_EQ(::rename(hostPath(d + "SUB").c_str(), hostPath(d + "PIPE").c_str()), 0); },
      [&] { ASSERT_EQ(::symlink("A.TXT", hostPath(d + "L2").c_str()), 0); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    changes[i]();
    same("\\ZAPSWEEP\\W");
  }
  // The directory itself replaced by another.
  ASSERT_EQ(::rename(hostPath("ZAPSWEEP/W").c_str(), hostPath("ZAPSWEEP/OLD").c_str()), 0);
  makeDirectory(d + "ONLY");
  EXPECT_EQ(same("\\ZAPSWEEP\\W"), 1u);
}

}  // namespace

namespace {

// A name the scratch area holds is reached without a look at the work area on
// the disk; a name on the disk under it is still refused as soon as the work
// area there has become a link, and nothing is written where it leads.
TEST_F(DriveTest, HeldNamesNeedNoLookAtTheDiskWhichIsStillChecked) {
  TempDrive outside;
  dos::mountDrive('C', root());
  writeFile("ZAPSWEEP/RUN.LOG", "log");
  dos::FaultInjectingHost counted(dos::installedHost());
  dos::ScratchHost scratch(counted, hostPath("ZAPSWEEP"), {"TEMPDIR"}, {"zap1.lst"}, 1 << 20);
  dos::installHost(&scratch);
  struct Restore {
    ~Restore() { dos::installHost(nullptr); }
  } restore;
  dos::writeWholeFile("\\ZAPSWEEP\\ZAP1.LST", "held", false);
  dos::makeDirectory("\\ZAPSWEEP\\TEMPDIR");
  dos::writeWholeFile("\\zapsweep\\tempdir\\A.TXT", "a", false);
  EXPECT_EQ(dos::readWholeFile("\\ZAPSWEEP\\RUN.LOG"), "log");
  const std::uint64_t before = counted.operations();
  EXPECT_TRUE(dos::resolvePath("\\ZAPSWEEP\\zap1.lst").exists);
  EXPECT_TRUE(dos::resolvePath("\\zapsweep\\tempdir\\a.txt").exists);
  EXPECT_EQ(counted.operations(), before);

  ASSERT_EQ(::rename(hostPath("ZAPSWEEP").c_str(), outside.hostPath("MOVED").c_str()), 0);
  ASSERT_EQ(::symlink(outside.hostPath("MOVED").c_str(), hostPath("ZAPSWEEP").c_str()), 0);
  EXPECT_EQ(failureOf([] { dos::readWholeFile("\\ZAPSWEEP\\RUN.LOG"); }), FailureKind::PathFileAccessError);
  EXPECT_EQ(failureOf([] { dos::writeWholeFile("\\ZAPSWEEP\\NEW.TXT", "x", false); }),
            FailureKind::PathFileAccessError);
  EXPECT_EQ(failureOf([] { dos::listDirectoryNames("\\ZAPSWEEP"); }), FailureKind::PathFileAccessError);
  EXPECT_FALSE(outside.exists("MOVED/NEW.TXT"));
  // Once the link is seen, the held names under it are refused as well.
  EXPECT_EQ(failureOf([] { dos::readWholeFile("\\ZAPSWEEP\\ZAP1.LST"); }), FailureKind::PathFileAccessError);
}

}  // namespace

namespace {

// What a resolution found, or the failure it raised; the time of the look
// aside.
std::string resolutionOf(const std::string& dosPath) {
  std::string text;
  const auto failure = failureOf([&] {
    const dos::ResolvedPath p = dos::resolvePath(dosPath);
    for (const std::string& level : p.levels) text += level + "\\";
    text += " " + p.hostPath + " in " + p.parentHostPath;
    if (p.exists)
      text += " type " + std::to_string(static_cast<int>(p.type)) + " size " + std::to_string(p.size) + " writable " +
              std::to_string(p.writable) + " mtime " + std::to_string(p.stat.mtimeNanoseconds) + " inode " +
              std::to_string(p.stat.inode);
    else
      text += " missing";
  });
  return failure ? "failure " + std::to_string(static_cast<int>(*failure)) : text;
}

// Paths resolved again after names came and went in the scratch area, by the
// layer's own services and behind its back (the archiver's host calls): each
// answer is the one a layer that remembers nothing gives, case variants,
// missing names, names that came back and relative paths included.
TEST_F(DriveTest, HeldPathsResolvedAgainAnswerAsAFreshWalk) {
  dos::mountDrive('C', root());
  makeDirectory("ZAPSWEEP");
  dos::ScratchHost scratch(dos::installedHost(), hostPath("ZAPSWEEP"), {"TEMPDIR"}, {"zap1.lst", "zap2.lst"},
                           1 << 20);
  dos::installHost(&scratch);
  struct Restore {
    ~Restore() { dos::installHost(nullptr); }
  } restore;
  dos::changeDirectory("\\ZAPSWEEP");
  const std::string area = hostPath("ZAPSWEEP");
  auto make = [](const std::string& path, const std::string& bytes) {
    const int fd = dos::host().openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(dos::host().writeFile(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    ASSERT_EQ(dos::host().closeFile(fd), 0);
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"nothing yet", [] {}},
      {"TEMPDIR made", [] { dos::makeDirectory("\\ZAPSWEEP\\TEMPDIR"); }},
      {"DOCS and a file in it",
       [&] {
         ASSERT_EQ(dos::host().makeDirectory(area + "/TEMPDIR/DOCS"), 0);
         make(area + "/TEMPDIR/DOCS/A.TXT", "a");
       }},
      {"a second spelling of DOCS",
       [&] {
         ASSERT_EQ(dos::host().makeDirectory(area + "/TEMPDIR/docs"), 0);
         make(area + "/TEMPDIR/docs/b.txt", "bb");
       }},
      {"DOCS gone, docs left",
       [&] {
         ASSERT_EQ(dos::host().removeFile(area + "/TEMPDIR/DOCS/A.TXT"), 0);
         ASSERT_EQ(dos::host().removeDirectory(area + "/TEMPDIR/DOCS"), 0);
       }},
      {"docs renamed Docs",
       [&] { ASSERT_EQ(dos::host().renamePath(area + "/TEMPDIR/docs", area + "/TEMPDIR/Docs"), 0); }},
      {"DOCS back", [&] { ASSERT_EQ(dos::host().makeDirectory(area + "/TEMPDIR/DOCS"), 0); }},
      {"zap1.lst written", [] { dos::writeWholeFile("zap1.lst", "one", false); }},
      {"ZAP1.LST beside it", [&] { make(area + "/ZAP1.LST", "ONE!"); }},
      {"zap1.lst gone", [&] { ASSERT_EQ(dos::host().removeFile(area + "/zap1.lst"), 0); }},
      {"ZAP1.LST longer and read-only",
       [&] {
         make(area + "/ZAP1.LST", "longer now");
         dos::setReadOnly("ZAP1.LST", true);
       }},
      {"into TEMPDIR", [] { dos::changeDirectory("TEMPDIR"); }},
      {"a file where a directory was",
       [&] {
         ASSERT_EQ(dos::host().removeDirectory(area + "/TEMPDIR/DOCS"), 0);
         make(area + "/TEMPDIR/DOCS", "a file");
       }},
      {"back up", [] { dos::changeDirectory(".."); }},
      {"zap1.lst made a directory",
       [&] {
         dos::setReadOnly("ZAP1.LST", false);
         ASSERT_EQ(dos::host().removeFile(area + "/ZAP1.LST"), 0);
         ASSERT_EQ(dos::host().makeDirectory(area + "/TEMPDIR/zap1.lst"), 0);
       }},
      {"TEMPDIR renamed away and another made",
       [&] {
         ASSERT_EQ(dos::host().renamePath(area + "/TEMPDIR", area + "/tempdir"), 0);
         ASSERT_EQ(dos::host().makeDirectory(area + "/TEMPDIR"), 0);
       }},
      {"TEMPDIR emptied and removed",
       [&] {
         ASSERT_EQ(dos::host().removeDirectory(area + "/TEMPDIR"), 0);
         ASSERT_EQ(dos::host().removeFile(area + "/tempdir/DOCS"), 0);
         ASSERT_EQ(dos::host().removeFile(area + "/tempdir/Docs/b.txt"), 0);
         ASSERT_EQ(dos::host().removeDirectory(area + "/tempdir/Docs"), 0);
         ASSERT_EQ(dos::host().removeDirectory(area + "/tempdir/zap1.lst"), 0);
         dos::removeDirectory("\\ZAPSWEEP\\TEMPDIR");
       }},
  };
  const std::vector<std::string> probes = {
      "\\ZAPSWEEP\\TEMPDIR",          "\\zapsweep\\tempdir",         "TEMPDIR",
      "\\ZAPSWEEP\\TEMPDIR\\DOCS",    "\\ZAPSWEEP\\TEMPDIR\\docs",   "TEMPDIR\\Docs",
      "\\ZAPSWEEP\\TEMPDIR\\DOCS\\A.TXT", "\\ZAPSWEEP\\TEMPDIR\\docs\\b.txt", "C:\\ZAPSWEEP\\TEMPDIR\\DOCS\\B.TXT",
      "zap1.lst",                     "ZAP1.LST",                    "\\ZAPSWEEP\\zap1.lst",
      "DOCS",                         "DOCS\\A.TXT",                 "..\\zap1.lst",
      "zap2.lst",                     "\\ZAPSWEEP\\TEMPDIR\\zap1.lst", "\\ZAPSWEEP\\TEMPDIR\\zap1.lst\\x",
      // A path from the root of C: is remembered as one without the drive.
      "C:\\ZAPSWEEP\\TEMPDIR\\DOCS\\A.TXT", "c:/ZAPSWEEP/TEMPDIR/docs/b.txt", "C:\\ZAPSWEEP\\TEMPDIR",
      "C:TEMPDIR",                    "C:zap1.lst",                  "C:\\ZAPSWEEP\\ZAP1.LST",
      // And one with "/" between its levels as one with "\".
      "\\ZAPSWEEP/TEMPDIR\\DOCS/A.TXT", "C:/ZAPSWEEP/TEMPDIR/docs/b.txt", "TEMPDIR/Docs",
      "TEMPDIR/DOCS/A.TXT",
  };
  for (const auto& [name, step] : steps) {
    step();
    std::vector<std::string> again, fresh;
    // Twice: the first answer may be remembered, the second is then the one
    // remembered.
    for (int round = 0; round < 2; ++round)
      for (const std::string& probe : probes) again.push_back(resolutionOf(probe));
    const std::string here = dos::currentDirectory();
    dos::mountDrive('C', root());
    dos::changeDirectory(here);
    for (int round = 0; round < 2; ++round)
      for (const std::string& probe : probes) fresh.push_back(resolutionOf(probe));
    for (std::size_t i = 0; i < again.size(); ++i)
      EXPECT_EQ(again[i], fresh[i]) << "after " << name << ": " << probes[i % probes.size()];
  }
}

}  // namespace
