// Whole runs cut short or struck by I/O errors, checked for what matters most:
// no archive is ever lost or damaged.
//
// The first test kills the program with SIGKILL at random moments of a run
// over a small board (the moment drawn uniformly over the length of a clean
// run), then lets one complete run follow. Each killed run stands for a power
// loss at that instant: the complete run must find every archive under its
// own name, complete, with every member that is not an advertisement holding
// its original data, the advertisements gone, nothing of the work left in the
// target directory, and the drive carrying its own label again.
//
// The second test makes the Nth host operation of a run fail, once or from
// then on, through the DOS layer's fault seam (ZAPSWEEP_FAULT). The number of
// host operations of a clean run is found first: the smallest N whose
// persistent fault leaves the run exactly as a clean one. A faulted run must
// end by itself; after one more run without faults every archive is present
// and either byte-identical to the original or cleaned and complete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/board.h"
#include "support/small_board.h"
#include "support/temp_drive.h"
#include "support/test_seed.h"
#include "support/zip_reader.h"

extern char** environ;

namespace {

using testing_support::ArchiveMember;
using testing_support::readArchive;
using testing_support::WorkAreaFiles;
using testing_support::writeArchive;
using testing_support::writeWorkArea;

using BoardMember = testing_support::SmallMember;
struct BoardArchive {
  std::string name;
  std::vector<BoardMember> members;
  std::string label;
};

const std::vector<BoardArchive>& corpus() {
  static const std::vector<BoardArchive> archives = {
      {"DOCS.ZIP",
       {{"MANUAL/INTRO.TXT", "Chapter 1\r\nChapter 2\r\n", false},
        {"ADS/BBSLIST.TXT", "Downloaded from The Digital Oasis BBS\r\n", true}},
       "OASIS_BBS"},
      {"GAME.ZIP",
       {{"README.TXT", "Push the crates.\r\nLevel 1\r\n", false},
        {"LEVELS/L1.DAT", std::string(3000, 'x') + "level one", false},
        {"OASIS.NFO", "call us\r\n", true}},
       ""},
      {"PLAIN.ZIP", {{"A.TXT", "alpha\r\n", false}, {"B.TXT", std::string(5000, 'b'), false}}, "TOOLDISK"},
      {"MARKS.ZIP", {{"TOOL.DOC", "how to\r\n", false}, {"MARK.---", "", true}}, ""},
  };
  return archives;
}

void writeBoard(const TempDrive& drive) {
  WorkAreaFiles files;
  files.textSignatures = "Downloaded from The Digital Oasis BBS\r\n";
  files.nameSignatures = "OASIS.NFO\r\n";
  files.volumeSignatures = "OASIS_BBS\r\n";
  writeWorkArea(drive, files);
  drive.writeFile(".volume-label", "DRIVEC");
  for (const BoardArchive& a : corpus()) {
    std::vector<ArchiveMember> members;
    for (const BoardMember& m : a.members) members.push_back({m.name, m.data});
    writeArchive(drive.hostPath("FILES/" + a.name), members, a.label);
  }
}

// Starts the program on a drive; its output goes nowhere.
pid_t startProgram(const std::string& root, const std::string& fault) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("COMSPEC=", 0) == 0 || entry.rfind("ZAPSWEEP_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("ZAPSWEEP_DRIVE=" + root);
  if (!fault.empty()) env.push_back("ZAPSWEEP_FAULT=" + fault);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  std::string program = ZAPSWEEP_BINARY;
  char* argv[] = {program.data(), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

struct Ending {
  bool ended = false;  // by itself, within the time allowed
  bool killed = false;
  int status = -1;
};

Ending waitFor(pid_t child, std::chrono::milliseconds allowed) {
  Ending ending;
  const auto deadline = std::chrono::steady_clock::now() + allowed;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return ending;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ending.ended = true;
  ending.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ending;
}

Ending runToEnd(const std::string& root, const std::string& fault = "") {
  const pid_t child = startProgram(root, fault);
  if (child < 0) return {};
  return waitFor(child, std::chrono::seconds(30));
}

// Whether an archive on the drive is the original, byte for byte.
bool isOriginal(const TempDrive& drive, const BoardArchive& a, const std::map<std::string, std::string>& originals) {
  return drive.exists("FILES/" + a.name) && drive.readFile("FILES/" + a.name) == originals.at(a.name);
}

// Why an archive is not cleaned and complete; empty when it is.
std::string notCleaned(const TempDrive& drive, const BoardArchive& a) {
  return testing_support::cleanedArchiveProblem(drive, a.name, a.members);
}

// What a run leaves besides the archives.
std::string leftovers(const TempDrive& drive) {
  std::string found;
  for (const char* rel : {"FILES/zapwork.zip", "ZAPSWEEP/zapwork.jnl", "ZAPSWEEP/TEMPDIR", "ZAPSWEEP/zapsave.vol"}) {
    if (drive.exists(rel)) found += std::string(" ") + rel;
  }
  // Nor the temporary files of a rebuild that a kill cut short.
  for (const auto& entry : std::filesystem::directory_iterator(drive.hostPath("FILES"))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("~ZS", 0) == 0 || name.rfind(".zapsweep-", 0) == 0) found += " FILES/" + name;
  }
  if (drive.exists("ZAPSWEEP/zapwork.rec") && !drive.readFile("ZAPSWEEP/zapwork.rec").empty())
    found += " ZAPSWEEP/zapwork.rec (not empty)";
  const std::string label = drive.exists(".volume-label") ? drive.readFile(".volume-label") : "";
  if (label != "DRIVEC") found += " label '" + label + "'";
  return found;
}

std::map<std::string, std::string> originalBytes() {
  TempDrive drive;
  writeBoard(drive);
  std::map<std::string, std::string> bytes;
  for (const BoardArchive& a : corpus()) bytes[a.name] = drive.readFile("FILES/" + a.name);
  return bytes;
}

TEST(RepackFaults, KilledAtRandomMomentsNothingIsLost) {
  // The length of a clean run, over which the kills are spread.
  std::chrono::microseconds cleanRun{0};
  for (int i = 0; i < 3; ++i) {
    TempDrive drive;
    writeBoard(drive);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runToEnd(drive.root()).status, 0);
    cleanRun = std::max(cleanRun, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - start));
  }

  const unsigned seed = testing_support::testSeed();  // ZAPSWEEP_TEST_SEED replays a run
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, cleanRun.count());
  int kills = 0, attempts = 0, archivesChecked = 0, movedAside = 0;
  while (kills < 120 && attempts < 400) {
    ++attempts;
    TempDrive drive;
    writeBoard(drive);
    const long after = moment(random);
    const pid_t child = startProgram(drive.root(), "");
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(after));
    kill(child, SIGKILL);
    if (waitFor(child, std::chrono::seconds(30)).killed) ++kills;
    if (drive.exists("FILES/zapwork.zip")) ++movedAside;

    const Ending complete = runToEnd(drive.root());
    ASSERT_TRUE(complete.ended) << "seed " << seed << ", killed after " << after << " us";
    EXPECT_EQ(complete.status, 0) << "seed " << seed << ", killed after " << after << " us";
    for (const BoardArchive& a : corpus()) {
      EXPECT_EQ(notCleaned(drive, a), "") << "seed " << seed << ", killed after " << after << " us";
      ++archivesChecked;
    }
    EXPECT_EQ(leftovers(drive), "") << "seed " << seed << ", killed after " << after << " us";
    if (HasFailure()) break;
  }
  EXPECT_GE(kills, 100);
  std::printf("[ figures  ] %d kills in %d runs (seed %u, clean run %ld us), %d of them with an archive moved "
              "aside; %d archives checked\n",
              kills, attempts, seed, static_cast<long>(cleanRun.count()), movedAside, archivesChecked);
}

TEST(RepackFaults, HostOperationFailuresEndTheRunAndLoseNothing) {
  const std::map<std::string, std::string> originals = originalBytes();

  // A run whose persistent fault comes after its last host operation is a
  // clean run: the same exit status, log (without its clock) and archives.
  const std::regex clock("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]|[01][0-9]-[0-3][0-9]-[0-9]{4}");
  const auto outcome = [&](const std::string& fault) {
    TempDrive drive;
    writeBoard(drive);
    const Ending ending = runToEnd(drive.root(), fault);
    std::string text = std::to_string(ending.status) + "\n";
    if (drive.exists("ZAPSWEEP/RUN.LOG")) text += std::regex_replace(drive.readFile("ZAPSWEEP/RUN.LOG"), clock, "");
    // The rebuilt archives by what they hold: their volume-label entries carry
    // the time of the rebuild.
    for (const BoardArchive& a : corpus()) {
      const auto contents = readArchive(drive.hostPath("FILES/" + a.name));
      text += a.name + (contents.opened ? " opens" : " does not open") + " label " + contents.label + " comment " +
              contents.comment;
      for (const auto& [name, data] : contents.data) text += " " + name + "=" + data;
      text += "\n";
    }
    return text;
  };
  const std::string clean = outcome("");
  const auto isClean = [&](unsigned long n) { return outcome(std::to_string(n) + ":EIO:persistent") == clean; };
  unsigned long high = 64;
  while (!isClean(high)) {
    high *= 2;
    ASSERT_LT(high, 1u << 24);
  }
  unsigned long low = high / 2;  // a fault here changes the run
  while (high - low > 1) {
    const unsigned long middle = (low + high) / 2;
    (isClean(middle) ? high : low) = middle;
  }
  const unsigned long operations = low;

  // Every operation when there are few or ZAPSWEEP_FAULT_EVERY_OPERATION is
  // set (the release pass of the test command sets it), else an even sample
  // of about 300.
  const bool everyOperation = std::getenv("ZAPSWEEP_FAULT_EVERY_OPERATION") != nullptr;
  const unsigned long stride = everyOperation ? 1ul : std::max(1ul, operations / 300);
  const char* errors[] = {"EIO", "ENOSPC", "EACCES"};
  int runs = 0, identical = 0, cleaned = 0;
  for (unsigned long n = 1; n <= operations; n += stride) {
    for (const bool persistent : {false, true}) {
      const std::string fault =
          std::to_string(n) + ":" + errors[(n / stride) % 3] + (persistent ? ":persistent" : "");
      TempDrive drive;
      writeBoard(drive);
      const Ending faulted = runToEnd(drive.root(), fault);
      ++runs;
      EXPECT_TRUE(faulted.ended) << "fault " << fault << " did not end by itself";
      EXPECT_TRUE(faulted.status == 0 || faulted.status == 1 || faulted.status == 255) << "fault " << fault;
      const Ending after = runToEnd(drive.root());
      ++runs;
      EXPECT_EQ(after.status, 0) << "fault " << fault;
      for (const BoardArchive& a : corpus()) {
        if (isOriginal(drive, a, originals)) {
          ++identical;
          continue;
        }
        const std::string why = notCleaned(drive, a);
        EXPECT_EQ(why, "") << "fault " << fault;
        if (why.empty()) ++cleaned;
      }
      EXPECT_EQ(leftovers(drive), "") << "fault " << fault;
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  std::printf("[ figures  ] %lu host operations in a clean run; %d runs, archives afterwards: %d identical, "
              "%d cleaned and complete\n",
              operations, runs, identical, cleaned);
}

}  // namespace
