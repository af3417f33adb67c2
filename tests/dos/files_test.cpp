// Numbered files: the modes, the append rule for an end-of-file mark, the
// buffering, and what a host failure does to a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/files.h"
#include "dos/host.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace {

using dos::FailureKind;
using dos::OpenMode;

using testing_support::failureOf;

using FilesTest = TempDrive;

TEST_F(FilesTest, OutputCreatesOrEmptiesAndInputReadsBack) {
  writeFile("ZAPSWEEP/OUT.TXT", "old content that is longer");
  dos::changeDirectory("\\ZAPSWEEP");
  dos::openFile(3, "out.txt", OpenMode::Output);
  EXPECT_TRUE(dos::isOpen(3));
  EXPECT_EQ(dos::modeOf(3), OpenMode::Output);
  dos::writeBytes(3, "ab");
  dos::writeBytes(3, std::string("\0\r\n", 3));
  EXPECT_EQ(failureOf([] { dos::readByte(3); }), FailureKind::BadFileMode);
  EXPECT_EQ(failureOf([] { dos::openFile(3, "x.txt", OpenMode::Output); }), FailureKind::FileAlreadyOpen);
  dos::closeFile(3);
  dos::closeFile(3);  // not open: left alone
  EXPECT_FALSE(dos::isOpen(3));
  EXPECT_EQ(readFile("ZAPSWEEP/OUT.TXT"), std::string("ab\0\r\n", 5));

  dos::openFile(2, "OUT.TXT", OpenMode::Input);
  EXPECT_EQ(dos::peekByte(2), 'a');
  EXPECT_EQ(dos::peekByte(2), 'a');
  EXPECT_EQ(dos::readByte(2), 'a');
  char buf[10];
  EXPECT_EQ(dos::readBytes(2, buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), std::string("b\0\r\n", 4));
  EXPECT_EQ(dos::peekByte(2), -1);
  EXPECT_EQ(dos::readByte(2), -1);
  EXPECT_EQ(dos::readBytes(2, buf, sizeof buf), 0u);
  EXPECT_EQ(failureOf([] { dos::writeBytes(2, "x"); }), FailureKind::BadFileMode);
  EXPECT_FALSE(dos::readFailed(2));
  dos::closeAllFiles();
  EXPECT_FALSE(dos::isOpen(2));

  // Binary reading never creates a file.
  EXPECT_EQ(failureOf([] { dos::openFile(4, "NEW.BIN", OpenMode::Binary); }), FailureKind::FileNotFound);
  EXPECT_FALSE(exists("ZAPSWEEP/NEW.BIN"));
}

TEST_F(FilesTest, BytesAboveTheBufferSizeArriveWhole) {
  std::string big;
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
  dos::openFile(6, "\\ZAPSWEEP\\BIG.BIN", OpenMode::Output);
  dos::writeBytes(6, big.substr(0, 10));
  dos::writeBytes(6, big.substr(10, 200000));
  for (std::size_t i = 200010; i < big.size(); ++i) dos::writeBytes(6, std::string_view(&big[i], 1));
  dos::closeFile(6);
  EXPECT_EQ(readFile("ZAPSWEEP/BIG.BIN"), big);

  dos::openFile(4, "\\ZAPSWEEP\\BIG.BIN", OpenMode::Binary);
  std::string back(big.size(), '\0');
  std::size_t got = 0;
  for (int i = 0; i < 1000; ++i) back[got++] = static_cast<char>(dos::readByte(4));
  got += dos::readBytes(4, &back[got], 150000);
  got += dos::readBytes(4, &back[got], 7);
  got += dos::readBytes(4, &back[got], back.size());  // asks for more than is left
  EXPECT_EQ(got, big.size());
  EXPECT_EQ(back, big);
  EXPECT_EQ(dos::readByte(4), -1);
}

// A file written through has each write in it at once; a buffered one has
// nothing there before it is closed (or its buffer fills).
TEST_F(FilesTest, WriteThroughPutsEachWriteInTheFileAtOnce) {
  dos::openFile(5, "\\ZAPSWEEP\\LOG.TXT", OpenMode::Append);
  dos::openFile(6, "\\ZAPSWEEP\\BUF.TXT", OpenMode::Output);
  dos::writeBytes(5, "held back\r\n");
  dos::writeThrough(5);
  EXPECT_EQ(readFile("ZAPSWEEP/LOG.TXT"), "held back\r\n");
  dos::writeBytes(5, "one line\r\n");
  dos::writeBytes(6, "one line\r\n");
  EXPECT_EQ(readFile("ZAPSWEEP/LOG.TXT"), "held back\r\none line\r\n");
  EXPECT_EQ(readFile("ZAPSWEEP/BUF.TXT"), "");
  dos::closeFile(5);
  dos::closeFile(6);
  EXPECT_EQ(readFile("ZAPSWEEP/LOG.TXT"), "held back\r\none line\r\n");
  dos::openFile(4, "\\ZAPSWEEP\\LOG.TXT", OpenMode::Input);
  EXPECT_EQ(failureOf([] { dos::writeThrough(4); }), FailureKind::BadFileMode);
}

// Append writes after the last byte; an end-of-file mark among the last 128
// bytes is written over, and what followed it goes.
TEST_F(FilesTest, AppendStartsAtTheFirstEndMarkOfTheLast128Bytes) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string early = "x\x1a" + std::string(200, 'y');  // mark outside the window
  const Case cases[] = {
      {"missing file", "", "NEW\r\n"},
      {"plain file", "LINE\r\n", "LINE\r\nNEW\r\n"},
      {"mark at the end", "LINE\r\n\x1a", "LINE\r\nNEW\r\n"},
      {"first of two marks", "AB\x1a\x43\x1a", "ABNEW\r\n"},
      {"mark then padding", "AB\x1a" + std::string(50, '\x1a'), "ABNEW\r\n"},
      {"mark before the window", early, early + "NEW\r\n"},
      {"mark 128 bytes from the end", "H" + std::string("\x1a") + std::string(127, 'z'), "HNEW\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.before.empty()) writeFile("ZAPSWEEP/LOG.TXT", c.before);
    dos::openFile(5, "\\ZAPSWEEP\\LOG.TXT", OpenMode::Append);
    dos::writeBytes(5, "NEW\r\n");
    dos::closeFile(5);
    EXPECT_EQ(readFile("ZAPSWEEP/LOG.TXT"), c.after);
    dos::deleteFile("\\ZAPSWEEP\\LOG.TXT");
  }
}

TEST_F(FilesTest, WholeFilesAndCopies) {
  dos::writeWholeFile("\\ZAPSWEEP\\A.TXT", "one\r\n", false);
  dos::writeWholeFile("\\ZAPSWEEP\\A.TXT", "two\r\n", true);
  EXPECT_EQ(dos::readWholeFile("\\zapsweep\\a.txt"), "one\r\ntwo\r\n");
  dos::copyFile("\\ZAPSWEEP\\A.TXT", "\\ZAPSWEEP\\B.TXT");
  EXPECT_EQ(readFile("ZAPSWEEP/B.TXT"), "one\r\ntwo\r\n");
  EXPECT_EQ(dos::resolvePath("\\ZAPSWEEP\\B.TXT").mtime, dos::resolvePath("\\ZAPSWEEP\\A.TXT").mtime);
  EXPECT_EQ(failureOf([] { dos::copyFile("\\ZAPSWEEP\\A.TXT", "\\zapsweep\\a.txt"); }),
            FailureKind::PathFileAccessError);
  EXPECT_EQ(readFile("ZAPSWEEP/A.TXT"), "one\r\ntwo\r\n");
  EXPECT_EQ(failureOf([] { dos::copyFile("\\ZAPSWEEP\\NONE", "\\ZAPSWEEP\\C.TXT"); }),
            FailureKind::FileNotFound);
  EXPECT_EQ(failureOf([] { dos::readWholeFile("\\ZAPSWEEP\\NONE"); }), FailureKind::FileNotFound);
}

// A small file read whole again is served from what was read while a look at
// its name shows it unchanged, and only once its last change has settled; a
// change, even one that keeps the size, is read anew.
TEST_F(FilesTest, SettledSmallFilesAreReadOnceWhileUnchanged) {
  writeFile("ZAPSWEEP/BANNER.TXT", "banner\r\n");
  writeFile("ZAPSWEEP/FRESH.TXT", "fresh");
  dos::FaultInjectingHost counted(dos::installedHost());
  dos::installHost(&counted);
  struct Restore {
    ~Restore() { dos::installHost(nullptr); }
  } restore;
  // The host operations of a read beyond those of finding the name.
  auto readCost = [&](const std::string& dosPath, const std::string& expected) {
    dos::resolvePath(dosPath);  // what a first look learns, learnt
    std::uint64_t start = counted.operations();
    dos::resolvePath(dosPath);
    const std::uint64_t lookCost = counted.operations() - start;
    start = counted.operations();
    EXPECT_EQ(dos::readWholeFile(dosPath), expected);
    return counted.operations() - start - lookCost;
  };
  // Changed a moment ago: read every time.
  EXPECT_GT(readCost("\\ZAPSWEEP\\FRESH.TXT", "fresh"), 0u);
  EXPECT_GT(readCost("\\ZAPSWEEP\\FRESH.TXT", "fresh"), 0u);
  ::sleep(3);
  EXPECT_GT(readCost("\\ZAPSWEEP\\BANNER.TXT", "banner\r\n"), 0u);
  EXPECT_EQ(readCost("\\zapsweep\\banner.txt", "banner\r\n"), 0u);
  dos::copyFile("\\ZAPSWEEP\\BANNER.TXT", "\\ZAPSWEEP\\COPY.TXT");
  EXPECT_EQ(readFile("ZAPSWEEP/COPY.TXT"), "banner\r\n");
  // The same size, other bytes.
  writeFile("ZAPSWEEP/BANNER.TXT", "BANNER\r\n");
  EXPECT_GT(readCost("\\ZAPSWEEP\\BANNER.TXT", "BANNER\r\n"), 0u);
  dos::copyFile("\\ZAPSWEEP\\BANNER.TXT", "\\ZAPSWEEP\\COPY2.TXT");
  EXPECT_EQ(readFile("ZAPSWEEP/COPY2.TXT"), "BANNER\r\n");
  EXPECT_GT(readCost("\\ZAPSWEEP\\BANNER.TXT", "BANNER\r\n"), 0u);
  // Gone, the name is not found, whatever was kept.
  ASSERT_EQ(::unlink(hostPath("ZAPSWEEP/BANNER.TXT").c_str()), 0);
  EXPECT_EQ(failureOf([] { dos::readWholeFile("\\ZAPSWEEP\\BANNER.TXT"); }), FailureKind::FileNotFound);
}

// The fault seam: the host table wrapped so that its Nth operation fails.
class FaultTest : public TempDrive {
 protected:
  FaultTest() : faults_(posix_) { dos::installHost(&faults_); }
  ~FaultTest() override { dos::installHost(nullptr); }
  dos::PosixHost posix_;
  dos::FaultInjectingHost faults_;
};

TEST_F(FaultTest, TheNthOperationFailsOnce) {
  writeFile("ZAPSWEEP/A.TXT", "abc");
  // Count what one open takes, then fail exactly that many-th operation.
  std::uint64_t before = faults_.operations();
  dos::openFile(1, "\\ZAPSWEEP\\A.TXT", OpenMode::Input);
  std::uint64_t openOps = faults_.operations() - before;
  dos::closeFile(1);
  ASSERT_GE(openOps, 1u);

  faults_.failAt(openOps, EACCES, false);
  EXPECT_EQ(failureOf([] { dos::openFile(1, "\\ZAPSWEEP\\A.TXT", OpenMode::Input); }),
            FailureKind::PathFileAccessError);
  EXPECT_FALSE(dos::isOpen(1));
  EXPECT_EQ(faults_.faultsInjected(), 1u);
  // Once only: the next try succeeds.
  dos::openFile(1, "\\ZAPSWEEP\\A.TXT", OpenMode::Input);
  EXPECT_EQ(dos::readByte(1), 'a');
  EXPECT_EQ(faults_.faultsInjected(), 1u);
}

TEST_F(FaultTest, APersistentFaultKeepsFailing) {
  faults_.failAt(1, ENOSPC, true);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(failureOf([] { dos::makeDirectory("\\ZAPSWEEP\\D"); }), FailureKind::DiskFull);
  EXPECT_EQ(faults_.faultsInjected(), 3u);
  faults_.clearFault();
  dos::makeDirectory("\\ZAPSWEEP\\D");
  EXPECT_TRUE(exists("ZAPSWEEP/D"));
}

// Host errors become the DOS kinds in one place.
TEST_F(FaultTest, HostErrorsBecomeDosKinds) {
  writeFile("ZAPSWEEP/A.TXT", "abc");
  struct Case {
    int error;
    FailureKind kind;
  } cases[] = {
      {EMFILE, FailureKind::TooManyFiles},      {ENFILE, FailureKind::TooManyFiles},
      {ENOSPC, FailureKind::DiskFull},          {EIO, FailureKind::DeviceIOError},
      {EACCES, FailureKind::PathFileAccessError}, {ENOMEM, FailureKind::OutOfMemory},
  };
  // The host open is the last operation of opening a file for reading.
  std::uint64_t before = faults_.operations();
  dos::openFile(7, "\\ZAPSWEEP\\A.TXT", OpenMode::Input);
  std::uint64_t openOps = faults_.operations() - before;
  dos::closeFile(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    faults_.failAt(openOps, c.error, false);
    EXPECT_EQ(failureOf([] { dos::openFile(7, "\\ZAPSWEEP\\A.TXT", OpenMode::Input); }), c.kind);
    EXPECT_FALSE(dos::isOpen(7));
  }
}

TEST_F(FaultTest, WriteFailuresAreReportedOnceAndTheFileStillCloses) {
  dos::openFile(5, "\\ZAPSWEEP\\LOG.TXT", OpenMode::Output);
  dos::writeBytes(5, "buffered");
  faults_.failAt(1, ENOSPC, false);  // the flush at close
  EXPECT_EQ(failureOf([] { dos::closeFile(5); }), FailureKind::DiskFull);
  EXPECT_FALSE(dos::isOpen(5));

  dos::openFile(5, "\\ZAPSWEEP\\LOG.TXT", OpenMode::Output);
  dos::writeBytes(5, "x");
  faults_.failAt(1, ENOSPC, false);
  EXPECT_EQ(failureOf([] { dos::syncFile(5); }), FailureKind::DiskFull);
  dos::writeBytes(5, "y");
  dos::closeFile(5);  // what failed is not written again
  EXPECT_EQ(readFile("ZAPSWEEP/LOG.TXT"), "y");
}

// A failed read marks the file, and the file then reads as ended, so that a
// reading loop over it stops instead of repeating the failure.
TEST_F(FaultTest, AFailedReadMarksTheFileAndEndsIt) {
  writeFile("ZAPSWEEP/M.BIN", "abcdef");
  dos::openFile(4, "\\ZAPSWEEP\\M.BIN", OpenMode::Binary);
  faults_.failAt(1, EIO, true);
  EXPECT_EQ(failureOf([] { dos::peekByte(4); }), FailureKind::DeviceIOError);
  EXPECT_TRUE(dos::readFailed(4));
  std::uint64_t injected = faults_.faultsInjected();
  EXPECT_EQ(dos::readByte(4), -1);
  EXPECT_EQ(dos::peekByte(4), -1);
  EXPECT_EQ(dos::peekByteForLoop(4), dos::kNotReadable);  // what a reading loop asks
  char buf[4];
  EXPECT_EQ(dos::readBytes(4, buf, 4), 0u);
  EXPECT_EQ(faults_.faultsInjected(), injected);  // no further host reads
  faults_.clearFault();
  dos::closeFile(4);
}

TEST(FaultSetting, TheEnvironmentInstallsTheSeam) {
  ::setenv("ZAPSWEEP_FAULT", "1:28:persistent", 1);  // ENOSPC
  dos::installFaultsFromEnvironment();
  auto* faults = dynamic_cast<dos::FaultInjectingHost*>(&dos::installedHost());
  ASSERT_NE(faults, nullptr);
  {
    TempDrive drive;
    EXPECT_EQ(failureOf([] { dos::makeDirectory("\\ZAPSWEEP\\A"); }), FailureKind::DiskFull);
    EXPECT_EQ(failureOf([] { dos::makeDirectory("\\ZAPSWEEP\\A"); }), FailureKind::DiskFull);
    faults->clearFault();
  }
  dos::installHost(nullptr);
  ::setenv("ZAPSWEEP_FAULT", "garbage", 1);
  dos::installFaultsFromEnvironment();
  EXPECT_EQ(dynamic_cast<dos::FaultInjectingHost*>(&dos::installedHost()), nullptr);
  ::unsetenv("ZAPSWEEP_FAULT");
}

}  // namespace
