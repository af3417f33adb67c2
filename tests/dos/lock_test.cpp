// Directory locks: flock(2) on a descriptor of the directory itself. Another
// open file of the directory stands for another run here: the test's own
// descriptor conflicts with the layer's as another process's would.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "dos/failure.h"
#include "dos/host.h"
#include "dos/lock.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace {

using dos::LockOutcome;

class LockTest : public TempDrive {
 protected:
  ~LockTest() override {
    dos::unlockAllDirectories();
    dos::installHost(nullptr);
  }
  // Whether a descriptor of the test's own can lock the directory now.
  bool freeForAnother(const std::string& rel) {
    const int fd = ::open(hostPath(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  }
};

TEST_F(LockTest, ADirectoryIsLockedOnceWhateverNameReachesItAndRefusedWhileAnotherHoldsIt) {
  makeDirectory("FILES");
  EXPECT_EQ(dos::lockDirectory("\\ZAPSWEEP"), LockOutcome::Locked);
  EXPECT_FALSE(freeForAnother("ZAPSWEEP"));
  // The same directory under another name is this process's already.
  EXPECT_EQ(dos::lockDirectory("c:\\zapsweep\\..\\ZapSweep"), LockOutcome::Locked);
  dos::unlockDirectory("\\zapsweep");
  EXPECT_TRUE(freeForAnother("ZAPSWEEP"));

  const int other = ::open(hostPath("FILES").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(dos::lockDirectory("\\FILES"), LockOutcome::HeldElsewhere);
  ::close(other);
  EXPECT_EQ(dos::lockDirectory("\\FILES"), LockOutcome::Locked);
  EXPECT_FALSE(freeForAnother("FILES"));
}

TEST_F(LockTest, APathThatLeadsToNoDirectoryLocksNothing) {
  writeFile("ZAPSWEEP/A.TXT", "a file");
  ASSERT_EQ(::symlink(hostPath("ZAPSWEEP").c_str(), hostPath("LINK").c_str()), 0);
  for (const char* path : {"\\NOWHERE", "\\NOWHERE\\FILES", "Q:\\FILES", "\\ZAPSWEEP\\A.TXT", "\\LINK",
                           "\\LINK\\TEMPDIR", "\\FI|LES"}) {
    EXPECT_EQ(dos::lockDirectory(path), LockOutcome::NoDirectory) << path;
  }
  EXPECT_TRUE(freeForAnother("ZAPSWEEP"));
}

// A file system without locks.
class NoLocksHost : public dos::PosixHost {
 public:
  int lockFile(int) override { return -ENOLCK; }
};

TEST_F(LockTest, AHostThatCannotLockFailsAndHoldsNothing) {
  NoLocksHost host;
  dos::installHost(&host);
  EXPECT_EQ(testing_support::failureOf([] { dos::lockDirectory("\\ZAPSWEEP"); }), dos::FailureKind::DeviceIOError);
  // Nothing is taken for held: locking on a host that can lock locks.
  dos::installHost(nullptr);
  EXPECT_EQ(dos::lockDirectory("\\ZAPSWEEP"), LockOutcome::Locked);
  EXPECT_FALSE(freeForAnother("ZAPSWEEP"));
}

}  // namespace
