// Whole runs stopped by SIGINT or SIGTERM, and killed by SIGKILL.
//
// A stop signal is recorded and looked at between the steps of the run: the
// archive in hand is abandoned as found unless its rebuild has begun, a
// running outside command gets the signal passed on and is waited for, then
// the run's scratch files go, the drive gets its own label back, the log is
// closed without its closing lines, one line on standard error says where the
// run stopped, and the status is 128 + the signal's number. A second signal
// ends the program at once.
//
// The first test stops runs over a board of a few hundred archives at random
// moments (drawn uniformly over the length of a clean run; the seed is
// printed, and ZAPSWEEP_TEST_SEED replays it) and checks the board after each:
// no archive missing or damaged, every changed archive named in the log, what
// standard error says true of the board, nothing of the run left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "support/board.h"
#include "support/run_program.h"
#include "support/small_board.h"
#include "support/temp_drive.h"
#include "support/test_seed.h"

namespace {

using testing_support::ProgramRun;
using testing_support::SmallArchive;
using testing_support::SmallBoard;
using testing_support::startZapsweep;
using testing_support::waitForZapsweep;
using Clock = std::chrono::steady_clock;

const std::string kFooterStart = "ZAPSWEEP finished on ";

// Whether `text` appears in `log` as a whole line.
bool hasLine(const std::string& log, const std::string& text) {
  return log.rfind(text + "\r\n", 0) == 0 || log.find("\r\n" + text + "\r\n") != std::string::npos;
}

std::string signalName(int signalNumber) {
  return signalNumber == SIGINT ? "SIGINT" : signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Checks a board after a stopped run. `stopped` is the run's ending.
void checkStoppedBoard(const SmallBoard& board, const TempDrive& drive, const ProgramRun& stopped, int signalNumber) {
  const std::string log = drive.exists("ZAPSWEEP/RUN.LOG") ? drive.readFile("ZAPSWEEP/RUN.LOG") : "";
  const auto& archives = board.archives();
  for (const SmallArchive& a : archives) {
    EXPECT_EQ(SmallBoard::archiveProblem(drive, a), "");
    if (!SmallBoard::isOriginal(drive, a)) {
      EXPECT_TRUE(hasLine(log, a.name + " was found and listed")) << a.name;
    }
  }
  EXPECT_EQ(log.find(kFooterStart), std::string::npos) << "a stopped run's log has its closing lines";
  EXPECT_EQ(log.find("**** An error"), std::string::npos) << "a stop is no failure";
  if (!log.empty()) {
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "the log ends inside a line";
  }
  EXPECT_EQ(board.leftovers(drive), "");

  // A signal that came before the program could catch it ended the process
  // before it had touched anything.
  if (stopped.signalled) {
    EXPECT_EQ(log, "");
    return;
  }
  // What standard error says must be true of the board: the archives it
  // calls as found are byte for byte the originals.
  const std::string name = signalName(signalNumber);
  const std::regex inArchive("zapsweep: C:\\\\FILES\\\\(A[0-9]{4}\\.ZIP): stopped by " + name +
                             " (at|after) archive ([0-9]+) of ([0-9]+)[;,].*\n");
  std::smatch m;
  std::size_t firstAsFound = 0;
  if (stopped.errors == "zapsweep: stopped by " + name + " before the first archive; every archive is as found\n") {
    firstAsFound = 0;
  } else if (std::regex_match(stopped.errors, m, inArchive)) {
    const std::size_t number = std::stoul(m[3]);
    ASSERT_GE(number, 1u);
    EXPECT_EQ(std::stoul(m[4]), archives.size());
    EXPECT_EQ(m[1].str(), archives[number - 1].name);
    firstAsFound = m[2] == "at" ? number - 1 : number;
  } else {
    ADD_FAILURE() << "standard error: " << stopped.errors;
    return;
  }
  for (std::size_t i = firstAsFound; i < archives.size(); ++i)
    EXPECT_TRUE(SmallBoard::isOriginal(drive, archives[i])) << archives[i].name << " is said to be as found";
}

TEST(StopSignals, AtRandomMomentsEveryArchiveStaysWholeAndTheRunSaysWhereItStopped) {
  const SmallBoard board(250);
  // The length of a clean run, over which the stops are spread.
  Clock::duration cleanRun{};
  {
    TempDrive drive;
    board.copyOnto(drive);
    const auto start = Clock::now();
    const ProgramRun clean = testing_support::runZapsweep(drive.root());
    cleanRun = Clock::now() - start;
    ASSERT_EQ(clean.exitStatus, 0) << clean.errors;
  }
  const unsigned seed = testing_support::testSeed();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(cleanRun).count());
  int stops = 0, endedFirst = 0, beforeTheFirstArchive = 0, changedArchives = 0;
  for (int trial = 0; trial < 16; ++trial) {
    const int signalNumber = trial % 2 == 0 ? SIGINT : SIGTERM;
    const long after = moment(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial) + ": " +
                 signalName(signalNumber) + " after " + std::to_string(after) + " us");
    TempDrive drive;
    board.copyOnto(drive);
    const auto started = startZapsweep(drive.root());
    ASSERT_GT(started.pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(after));
    kill(started.pid, signalNumber);
    const ProgramRun stopped = waitForZapsweep(started, std::chrono::seconds(30));
    ASSERT_TRUE(stopped.ended) << "a stopped run did not end";
    if (stopped.exitStatus == 0 && !stopped.signalled) {
      // The run had cleaned its last archive when the signal came: it ends
      // as a finished run does.
      const std::string log = drive.readFile("ZAPSWEEP/RUN.LOG");
      EXPECT_NE(log.find(kFooterStart), std::string::npos) << "a finished run's log lacks its closing lines";
      EXPECT_EQ(stopped.errors, "");
      for (const SmallArchive& a : board.archives()) EXPECT_EQ(SmallBoard::archiveProblem(drive, a), "");
      EXPECT_EQ(board.leftovers(drive), "");
      ++endedFirst;
      if (HasFailure()) break;
      continue;
    }
    EXPECT_EQ(stopped.exitStatus, 128 + signalNumber) << stopped.errors;
    checkStoppedBoard(board, drive, stopped, signalNumber);
    ++stops;
    if (stopped.errors.find("before the first archive") != std::string::npos) ++beforeTheFirstArchive;
    for (const SmallArchive& a : board.archives()) changedArchives += SmallBoard::isOriginal(drive, a) ? 0 : 1;
    if (HasFailure()) break;
  }
  std::printf("[ figures  ] %d stops, %d runs ended first (seed %u, clean run %ld ms), %d before the first "
              "archive, %d archives changed in all\n",
              stops, endedFirst, seed, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(cleanRun).count()),
              beforeTheFirstArchive, changedArchives);
}

// COMSPEC names a shell script standing in for the command interpreter. It
// answers the volume report and the listing of the target directory (one
// archive, A.ZIP), and it hangs on the command that `hangOn` matches: there
// the test stops the program. The script notes each stop signal it receives
// in received.txt; it either ends on it or goes on waiting, so that the
// program is still waiting for it when a second signal comes.
void writeSlowInterpreter(const TempDrive& drive, const std::string& hangOn, bool endsOnSignal) {
  const std::string note = "'" + drive.hostPath("received.txt") + "'";
  std::string traps;
  for (const auto& [name, status] : {std::pair{"TERM", "143"}, std::pair{"INT", "130"}, std::pair{"HUP", "129"}}) {
    traps += std::string("  trap 'echo ") + name + " >> " + note +
             (endsOnSignal ? std::string("; kill $sleeper; exit ") + status : std::string()) + "' " + name + "\n";
  }
  const std::string waiting =
      traps + "  : > '" + drive.hostPath("waiting") + "'\n" +
      (endsOnSignal ? "  sleep 30 > /dev/null 2>&1 &\n  sleeper=$!\n  wait $sleeper\n"
                    : "  i=0; while [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n");
  drive.writeFile("interpreter.sh", "#!/bin/sh\n"
                                    "case \"$2\" in\n" +
                                        hangOn + ")\n" + waiting + "  ;;\n"
                                    "\"vol > zapsave.vol\")\n"
                                    "  printf '\\r\\n Volume in drive C is DRIVEC\\r\\n' > zapsave.vol ;;\n"
                                    "dir/b*zapsweep.lst)\n"
                                    "  printf 'A.ZIP\\r\\n' > zapsweep.lst ;;\n"
                                    "esac\n");
  ::chmod(drive.hostPath("interpreter.sh").c_str(), 0700);
}

bool waitForFile(const TempDrive& drive, const std::string& rel, std::chrono::seconds allowed) {
  const auto deadline = Clock::now() + allowed;
  while (!drive.exists(rel)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(StopSignals, ARunningOutsideCommandGetsTheSignalAndIsWaitedFor) {
  const std::string kArchiveListing = "pkunzip\\ -vr*";
  const std::string kTargetListing = "dir/b*zapsweep.lst";
  struct Case {
    int signalNumber;
    std::string hangOn;
    bool commandEndsOnIt;  // otherwise a second signal ends the program
    std::string received;
    std::string errors;  // standard error of the program
  } cases[] = {
      {SIGTERM, kArchiveListing, true, "TERM\n", "zapsweep: C:\\FILES\\A.ZIP: stopped by SIGTERM at archive 1 of 1; it is as found\n"},
      {SIGINT, kArchiveListing, true, "INT\n", "zapsweep: C:\\FILES\\A.ZIP: stopped by SIGINT at archive 1 of 1; it is as found\n"},
      {SIGHUP, kTargetListing, true, "HUP\n",
       "zapsweep: stopped by SIGHUP before the first archive; every archive is as found\n"},
      {SIGTERM, kArchiveListing, false, "TERM\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(signalName(c.signalNumber) + " during " + c.hangOn +
                 (c.commandEndsOnIt ? ", the command ends on it" : ", then again"));
    TempDrive drive;
    testing_support::writeWorkArea(drive);
    writeSlowInterpreter(drive, c.hangOn, c.commandEndsOnIt);
    drive.writeFile("FILES/A.ZIP", "the archive the interpreter lists");
    const auto started = startZapsweep(drive.root(), {"COMSPEC=" + drive.hostPath("interpreter.sh")});
    ASSERT_TRUE(waitForFile(drive, "waiting", std::chrono::seconds(20))) << "the command never ran";
    kill(started.pid, c.signalNumber);
    const auto signalled = Clock::now();
    if (!c.commandEndsOnIt) {
      // The program waits for the command, which goes on after the signal.
      ASSERT_TRUE(waitForFile(drive, "received.txt", std::chrono::seconds(5)));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(waitpid(started.pid, nullptr, WNOHANG), 0) << "the program did not wait for the command";
      kill(started.pid, c.signalNumber);
    }
    const ProgramRun stopped = waitForZapsweep(started, std::chrono::seconds(20));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    ASSERT_TRUE(stopped.ended);
    EXPECT_EQ(stopped.exitStatus, 128 + c.signalNumber) << stopped.errors;
    EXPECT_LT(took.count(), 5000) << "the program did not end promptly";
    // Passed on once, whatever else the program did meanwhile.
    EXPECT_EQ(drive.readFile("received.txt"), c.received);
    EXPECT_EQ(stopped.errors, c.errors);
    const std::string log = drive.readFile("ZAPSWEEP/RUN.LOG");
    EXPECT_EQ(log.find(kFooterStart), std::string::npos) << log;
    // After a second signal the next run settles what is left.
    if (c.commandEndsOnIt) {
      EXPECT_FALSE(drive.exists("ZAPSWEEP/zapsweep.lst"));
    }
    if (c.hangOn == kArchiveListing) {
      EXPECT_TRUE(hasLine(log, "A.ZIP was found and listed")) << log;
    }
  }
}

// The log of a run killed outright holds every line the run wrote before:
// each line reaches the file as it is written. The run is killed once its log
// shows the 60th archive; the killed run's log is then a beginning, in whole
// lines, of what a complete run over the same board writes, and names every
// archive the run changed.
TEST(RunLog, AKilledRunKeepsEveryLineWrittenBeforeTheKill) {
  const SmallBoard board(120);
  const std::regex clock("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]|[01][0-9]-[0-3][0-9]-[0-9]{4}");
  std::string complete;
  {
    TempDrive drive;
    board.copyOnto(drive);
    ASSERT_EQ(testing_support::runZapsweep(drive.root()).exitStatus, 0);
    complete = std::regex_replace(drive.readFile("ZAPSWEEP/RUN.LOG"), clock, "");
  }

  TempDrive drive;
  board.copyOnto(drive);
  const std::string sixtieth = board.archives()[59].name + " was found and listed\r\n";
  const auto started = startZapsweep(drive.root());
  bool seen = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!seen && Clock::now() < deadline) {
    if (waitpid(started.pid, nullptr, WNOHANG) != 0) break;  // ended before
    seen = drive.exists("ZAPSWEEP/RUN.LOG") && drive.readFile("ZAPSWEEP/RUN.LOG").find(sixtieth) != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(started.pid, SIGKILL);
  const ProgramRun killed = waitForZapsweep(started);
  ASSERT_TRUE(seen) << "the log never showed the 60th archive while the run went on";
  EXPECT_TRUE(killed.signalled);
  const std::string last = board.archives().back().name + " was found and listed";
  EXPECT_EQ(drive.readFile("ZAPSWEEP/RUN.LOG").find(last), std::string::npos)
      << "the log showed the 60th archive only once the run was over";

  const std::string log = std::regex_replace(drive.readFile("ZAPSWEEP/RUN.LOG"), clock, "");
  EXPECT_EQ(complete.compare(0, log.size(), log), 0) << "the killed run's log is no beginning of a complete one";
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "the log ends inside a line";
  for (const SmallArchive& a : board.archives()) {
    if (!SmallBoard::isOriginal(drive, a)) {
      EXPECT_TRUE(hasLine(log, a.name + " was found and listed")) << a.name;
    }
  }
}

}  // namespace
