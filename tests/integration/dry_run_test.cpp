// The dry run (-n, --dry-run), run as a sysop types it: it goes through every
// archive as a real run does, yet leaves the whole board as it found it (every
// archive, the target directory, the work area's files, the drive's label,
// their modes and times); its log lines go to standard output with LF, and a
// closing line counts what a real run would change. What a killed run left
// behind is told of on standard error and left for the next real run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/small_board.h"
#include "support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using testing_support::runZapsweep;
using testing_support::SmallArchive;
using testing_support::SmallBoard;

// Every entry below the drive's root: its kind, mode, bytes and modification
// time. The work area directory's own time is left out, and so are the lists
// that every run writes afresh and removes at its end (a killed run leaves
// them, holding nothing the next run reads): the run's scratch files are made
// and removed there.
std::map<std::string, std::string> board(const TempDrive& drive) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(drive.root())) {
    const std::string rel = fs::relative(entry.path(), drive.root()).string();
    if (rel == "ZAPSWEEP/zapsweep.lst" || rel == "ZAPSWEEP/filelist.zap" || rel == "ZAPSWEEP/zapcut.lst") continue;
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string text = std::to_string(st.st_mode);
    if (rel != "ZAPSWEEP") text += " @" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (entry.is_regular_file()) text += " " + drive.readFile(rel);
    entries[rel] = text;
  }
  return entries;
}

std::string advertLines(const SmallBoard& small) {
  std::string lines;
  for (const SmallArchive& a : small.archives())
    for (const auto& m : a.members)
      if (m.advertisement) lines += "--> " + m.name + " was deleted from " + a.name + "\n";
  return lines;
}

// Standard output without the lines that tell of no deletion.
std::string deletionLines(const std::string& output) {
  std::string lines;
  const std::regex deleted("--> .* was deleted from .*");
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    if (std::regex_match(line, deleted)) lines += line + "\n";
  }
  return lines;
}

std::string lastLine(const std::string& output) {
  if (output.empty() || output.back() != '\n') return "(no line end) " + output;
  const std::size_t start = output.find_last_of('\n', output.size() - 2);
  return output.substr(start == std::string::npos ? 0 : start + 1);
}

struct Case {
  const char* name;
  // Readies the board; returns the lines expected on standard error, as a
  // regular expression.
  std::string (*prepare)(const TempDrive& drive);
  const char* closing;
  bool logsAdverts;  // the advert members are still on the board
};

const char* const kFresh =
    "zapsweep: dry run: 3 members would be removed and 6 of 6 archives rebuilt, 1 of them for its volume "
    "label alone; nothing was changed\n";

const Case kCases[] = {
    {"a board not yet cleaned", [](const TempDrive&) { return std::string(); }, kFresh, true},
    {"a board a real run has cleaned",
     [](const TempDrive& drive) {
       const auto run = runZapsweep(drive.root());
       EXPECT_EQ(run.exitStatus, 0) << run.errors;
       return std::string();
     },
     "zapsweep: dry run: 0 members would be removed and 0 of 6 archives rebuilt; nothing was changed\n", false},
    // A journal of an outside archiver's rebuild, cut short before the move.
    {"a journal naming no archive moved aside",
     [](const TempDrive& drive) {
       drive.writeFile("ZAPSWEEP/zapwork.jnl", "C:\\FILES\\A0002.ZIP\r\n1 2\r\n");
       return std::string(
           "zapsweep: C:\\\\ZAPSWEEP\\\\zapwork\\.jnl: left by a rebuild of C:\\\\FILES\\\\A0002\\.ZIP cut short; "
           "nothing stands as C:\\\\FILES\\\\zapwork\\.zip, and a real run would delete the journal\n");
     },
     kFresh, true},
    // Killed with the old archive kept under its temporary name, the new one
    // named beside it, TEMPDIR full and the drive's label saved in zapsave.vol.
    // (TEMPDIR is left on the drive only by a run that kept it there.)
    {"a board a killed run left",
     [](const TempDrive& drive) {
       const auto run = runZapsweep(drive.root(), {"ZAPSWEEP_CRASH_AT=3", "ZAPSWEEP_SCRATCH=disk"});
       EXPECT_TRUE(run.signalled) << run.errors;
       const std::string files = drive.hostPath("FILES");
       const std::string temporary = files + "/\\.zapsweep-[a-z0-9]{8}";
       return "zapsweep: C:\\\\ZAPSWEEP\\\\zapwork\\.rec: left by a replace cut short; a real run would settle "
              "the 2 files it names and empty it\n"
              "zapsweep: " + temporary + "\\.new: a rebuilt archive that never took its name; a real run would "
              "delete it\n"
              "zapsweep: " + temporary + "\\.old: the old copy of " + files + "/A0000\\.ZIP, which is complete; "
              "a real run would delete it\n"
              "zapsweep: C:\\\\ZAPSWEEP\\\\TEMPDIR: left by a run cut short; a real run would remove it, with "
              "everything in it, before the first archive\n"
              "zapsweep: C:\\\\ZAPSWEEP\\\\zapsave\\.vol: left by a run cut short; a real run would keep it and "
              "give the drive the label DRIVEC back at its end\n"
              // Until a real run settles it, the old copy is a second link.
              "zapsweep: C:\\\\FILES\\\\A0000\\.ZIP: has 2 hard links, which a rebuild would part; left as it was\n"
              "zapsweep: dry run: 1 of 6 archives could not be cleaned by a run\n";
     },
     "zapsweep: dry run: 3 members would be removed and 5 of 6 archives rebuilt; nothing was changed\n", true},
};

TEST(DryRun, GoesThroughEveryArchiveAndLeavesTheBoardAsFound) {
  const SmallBoard small(6);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    small.copyOnto(drive);
    const std::regex errors(c.prepare(drive));
    const auto before = board(drive);

    const auto run = runZapsweep(drive.root(), {}, "", {"--dry-run"});
    // An archive left as it was ends it with status 1, as it would a run.
    EXPECT_EQ(run.exitStatus, run.errors.find("could not be cleaned") == std::string::npos ? 0 : 1) << run.errors;
    EXPECT_TRUE(std::regex_match(run.errors, errors)) << run.errors;
    EXPECT_EQ(board(drive), before) << "the dry run changed the board";

    // The log's lines, LF ended, then the closing count.
    EXPECT_EQ(run.output.find('\r'), std::string::npos);
    EXPECT_EQ(run.output.rfind("ZAPSWEEP run on ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("ZAPSWEEP finished on "), std::string::npos) << run.output;
    EXPECT_EQ(deletionLines(run.output), c.logsAdverts ? advertLines(small) : "") << run.output;
    EXPECT_EQ(lastLine(run.output), c.closing);

    // What the dry run told of is what a real run then does, and a killed
    // run's leftovers are still there for it to settle.
    const auto real = runZapsweep(drive.root());
    EXPECT_EQ(real.exitStatus, 0) << real.errors;
    for (const SmallArchive& a : small.archives()) {
      EXPECT_EQ(SmallBoard::archiveProblem(drive, a), "");
      EXPECT_FALSE(SmallBoard::isOriginal(drive, a)) << a.name;
    }
    EXPECT_EQ(small.leftovers(drive), "");
  }
}

// Where a dry run cannot keep the board as it is, it does not start: an
// outside interpreter would carry out the commands itself, and another run
// holds a directory. Nothing is touched either way.
// What a dry run prints is what a run writes into its log, line for line
// (LF for CR LF), directories pruned and failures included, then the count.
TEST(DryRun, PrintsTheLinesARunLogs) {
  const std::vector<std::string> fixed = {"ZAPSWEEP_FIXED_TIME=946684800", "TZ=UTC"};
  std::string printed, logged;
  for (const bool dry : {true, false}) {
    TempDrive drive;
    ASSERT_EQ(std::system((std::string("'") + ZAPSWEEP_DEMO_BINARY + "' make '" + drive.root() + "' > /dev/null").c_str()),
              0);
    const auto run = runZapsweep(drive.root(), fixed, "", dry ? std::vector<std::string>{"-n"} : std::vector<std::string>{});
    EXPECT_EQ(run.exitStatus, 1) << run.errors;  // the demo's archive of adverts only
    if (dry) {
      printed = run.output.substr(0, run.output.rfind("zapsweep: dry run: "));
    } else {
      logged = drive.readFile("ZAPSWEEP/ZAPSWEEP.LOG");
      logged = std::regex_replace(logged, std::regex("\r\n"), "\n");
    }
  }
  EXPECT_NE(printed.find("--> Kill Empty Dir :C:\\ZAPSWEEP\\TEMPDIR\\EXTRAS"), std::string::npos) << printed;
  EXPECT_EQ(printed, logged);
}

TEST(DryRun, RefusedRunsTouchNothing) {
  const SmallBoard small(2);
  struct Refusal {
    const char* locked;  // a directory another run holds, or nullptr
    std::vector<std::string> environment;
    int status;
    std::string errors;  // a regular expression
  };
  const Refusal refusals[] = {
      {nullptr, {"COMSPEC=/bin/sh"}, 2,
       "zapsweep: --dry-run needs the built-in command interpreter, but COMSPEC names /bin/sh, whose commands "
       "would change the board; nothing was changed\n"},
      {"ZAPSWEEP", {}, 75, "zapsweep: C:\\\\ZAPSWEEP \\(.*\\) is locked: another run holds it; this run changed nothing\n"},
      {"FILES", {}, 75, "zapsweep: C:\\\\FILES \\(.*\\) is locked: another run holds it; this run changed nothing\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.locked == nullptr ? r.environment[0] : r.locked);
    TempDrive drive;
    small.copyOnto(drive);
    const auto before = board(drive);
    int fd = -1;
    if (r.locked != nullptr) {
      fd = ::open(drive.hostPath(r.locked).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    const auto run = runZapsweep(drive.root(), r.environment, "", {"-n"});
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(run.exitStatus, r.status);
    EXPECT_TRUE(std::regex_match(run.errors, std::regex(r.errors))) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(board(drive), before);
  }
}

}  // namespace
