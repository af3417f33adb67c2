// Two runs on one board at once.
//
// A run holds an exclusive lock (flock) on the work area directory and on the
// target directory from start-up to its end; the kernel drops it when the run
// ends, however it ends. A run that finds either held by another refuses at
// once: status 75, one line on standard error naming the directory, and
// nothing changed: the drive's label, the log (which is not even opened, so an
// end mark in it stays) and every archive are as they were.
//
// The first test holds each lock itself, as another run would. The second
// starts two programs on one board at nearly the same moment: one of them is
// refused, or they ran one after the other; either way the board ends cleaned
// and complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "support/run_program.h"
#include "support/small_board.h"
#include "support/temp_drive.h"

namespace {

using testing_support::runZapsweep;
using testing_support::SmallArchive;
using testing_support::SmallBoard;

const std::string kUnderscores(76, '_');

// Every file of the drive with its bytes.
std::map<std::string, std::string> snapshot(const TempDrive& drive) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.root())) {
    const std::string rel = std::filesystem::relative(entry.path(), drive.root()).string();
    files[rel] = entry.is_regular_file() ? drive.readFile(rel) : "<directory>";
  }
  return files;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(OneRunAtATime, ADirectoryHeldByAnotherRunIsRefusedAndNothingChanges) {
  const SmallBoard board(6);
  struct Case {
    const char* held;     // relative to the drive's root
    const char* dosPath;  // as the refusal names it
  } cases[] = {{"ZAPSWEEP", "C:\\ZAPSWEEP"}, {"FILES", "C:\\FILES"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    TempDrive drive;
    board.copyOnto(drive);
    drive.writeFile("ZAPSWEEP/RUN.LOG", "an earlier run\r\n\x1a");
    const auto before = snapshot(drive);

    const int fd = ::open(drive.hostPath(c.held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto refused = runZapsweep(drive.root());
    EXPECT_EQ(refused.exitStatus, 75) << refused.errors;
    EXPECT_EQ(refused.errors, std::string("zapsweep: ") + c.dosPath + " (" + drive.hostPath(c.held) +
                                  ") is locked: another run holds it; this run changed nothing\n");
    EXPECT_TRUE(snapshot(drive) == before) << "the refused run changed the drive";

    // The lock was all that stood in the way.
    ::close(fd);
    const auto after = runZapsweep(drive.root());
    EXPECT_EQ(after.exitStatus, 0) << after.errors;
    for (const SmallArchive& a : board.archives()) EXPECT_EQ(SmallBoard::archiveProblem(drive, a), "");
  }
}

TEST(OneRunAtATime, TwoRunsStartedTogetherLeaveTheBoardCleaned) {
  const SmallBoard board(40);
  int refusals = 0, oneAfterTheOther = 0;
  for (const int delayMs : {0, 0, 1, 3, 10, 30}) {
    SCOPED_TRACE("second run started " + std::to_string(delayMs) + " ms after the first");
    TempDrive drive;
    board.copyOnto(drive);
    const auto first = testing_support::startZapsweep(drive.root());
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const auto second = testing_support::startZapsweep(drive.root());
    const auto a = testing_support::waitForZapsweep(first);
    const auto b = testing_support::waitForZapsweep(second);
    ASSERT_TRUE(a.ended && b.ended);

    const std::string log = drive.readFile("ZAPSWEEP/RUN.LOG");
    const int low = std::min(a.exitStatus, b.exitStatus), high = std::max(a.exitStatus, b.exitStatus);
    if (low == 0 && high == 75) {
      ++refusals;
      const std::string& errors = a.exitStatus == 75 ? a.errors : b.errors;
      EXPECT_NE(errors.find("is locked: another run holds it"), std::string::npos) << errors;
      EXPECT_EQ(count(log, kUnderscores), 1u) << log;
    } else {
      EXPECT_EQ(low, 0) << a.errors << b.errors;
      EXPECT_EQ(high, 0) << a.errors << b.errors;
      ++oneAfterTheOther;
      EXPECT_EQ(count(log, kUnderscores), 2u) << log;
    }
    EXPECT_EQ(log.find("**** An error"), std::string::npos) << log;
    for (const SmallArchive& archive : board.archives()) {
      EXPECT_EQ(SmallBoard::archiveProblem(drive, archive), "");
      const bool hadAdvertisement = std::any_of(archive.members.begin(), archive.members.end(),
                                                [](const auto& m) { return m.advertisement; });
      if (hadAdvertisement) {
        EXPECT_FALSE(SmallBoard::isOriginal(drive, archive)) << archive.name;
      }
    }
    EXPECT_EQ(board.leftovers(drive), "");
    if (HasFailure()) break;
  }
  std::printf("[ figures  ] of 6 overlapping pairs, %d had one run refused, %d ran one after the other\n",
              refusals, oneAfterTheOther);
}

}  // namespace
