// The command line, run as a sysop types it, over a board that a sweep would
// change (an archive holding an advert): every form that does not start a run
// must leave the whole drive as it was, its label, the work area, the log and
// every time stamp included, and must not write the screen dump. Then --help,
// the man page and the README are held to one another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/board.h"
#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/zip_reader.h"

namespace {

using testing_support::readArchive;
using testing_support::runZapsweep;
using testing_support::WorkAreaFiles;
using testing_support::writeArchive;
using testing_support::writeWorkArea;

const std::string kHint = "Try 'zapsweep --help' for more information.\n";

void writeBoard(const TempDrive& drive) {
  WorkAreaFiles files;
  files.nameSignatures = "FILE_ID.DIZ\r\n";
  writeWorkArea(drive, files);
  drive.writeFile(".volume-label", "DRIVEC");
  drive.writeFile("ZAPSWEEP/RUN.LOG", "an earlier run\r\n");
  writeArchive(drive.hostPath("FILES/GAME.ZIP"), {{"README.TXT", "Push the crates.\r\n"}, {"FILE_ID.DIZ", "ad"}});
}

std::string readSource(const std::string& relative) {
  std::ifstream in(std::string(ZAPSWEEP_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Form {
  std::vector<std::string> arguments;
  int status;
  std::string errorOutput;  // exactly; for status 0 the output is checked below
};

TEST(CommandLine, FormsThatDoNotRunLeaveTheBoardUntouched) {
  const std::string usage = [] {
    TempDrive drive;
    return runZapsweep(drive.root(), {}, "", {"--help"}).output;
  }();
  ASSERT_EQ(usage.rfind("Usage: zapsweep [OPTION]\n", 0), 0u) << usage;

  const std::vector<Form> forms = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"/?"}, 0, ""},
      {{"--he"}, 0, ""},                 // a long option shortened
      {{"-nh"}, 0, ""},                  // grouped short options
      {{"--help", "--bogus"}, 0, ""},    // the first decisive argument wins
      {{"stray", "--help"}, 0, ""},      // an operand is told of only when nothing else ends the reading
      {{"--version"}, 0, ""},
      {{"--bogus"}, 2, "zapsweep: unrecognized option '--bogus'\n" + kHint},
      {{"--bogus", "--help"}, 2, "zapsweep: unrecognized option '--bogus'\n" + kHint},
      {{"-x"}, 2, "zapsweep: invalid option -- 'x'\n" + kHint},
      {{"-hx"}, 0, ""},
      {{"-nx"}, 2, "zapsweep: invalid option -- 'x'\n" + kHint},
      {{"--help=yes"}, 2, "zapsweep: option '--help' doesn't allow an argument\n" + kHint},
      {{"--dry-run=no"}, 2, "zapsweep: option '--dry-run' doesn't allow an argument\n" + kHint},
      {{"FILES"}, 2, "zapsweep: extra operand 'FILES'\n" + kHint},
      {{"-"}, 2, "zapsweep: extra operand '-'\n" + kHint},
      {{""}, 2, "zapsweep: extra operand ''\n" + kHint},
      {{"--", "--help"}, 2, "zapsweep: extra operand '--help'\n" + kHint},
      {{"--", "-n"}, 2, "zapsweep: extra operand '-n'\n" + kHint},
      {{"/h"}, 2, "zapsweep: extra operand '/h'\n" + kHint},
      {{"--\x1b[2J"}, 2, "zapsweep: unrecognized option '--\\x1B[2J'\n" + kHint},
  };
  for (const Form& form : forms) {
    std::string name;
    for (const std::string& a : form.arguments) name += "[" + a + "]";
    TempDrive drive;
    writeBoard(drive);
    const auto before = drive.snapshot(true);
    const auto run = runZapsweep(drive.root(), {}, "", form.arguments);
    EXPECT_EQ(run.exitStatus, form.status) << name;
    EXPECT_EQ(run.errors, form.errorOutput) << name;
    if (form.status != 0) {
      EXPECT_EQ(run.output, "") << name;
    } else if (form.arguments[0] == "--version") {
      EXPECT_TRUE(std::regex_match(run.output, std::regex("zapsweep [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << run.output;
    } else {
      EXPECT_EQ(run.output, usage) << name;
    }
    EXPECT_EQ(run.screen, "") << name << ": the screen dump was written";
    EXPECT_EQ(drive.snapshot(true), before) << name;
  }
}

// Every spelling of the dry run starts one: the archive is gone through (its
// advert named on standard output) and left as it was.
TEST(CommandLine, EverySpellingOfTheDryRunStartsOne) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"-n"}, {"--dry-run"}, {"--dry"}, {"-n", "--"}}) {
    std::string name;
    for (const std::string& a : arguments) name += "[" + a + "]";
    TempDrive drive;
    writeBoard(drive);
    const auto before = drive.snapshot(false);
    const auto run = runZapsweep(drive.root(), {}, "", arguments);
    EXPECT_EQ(run.exitStatus, 0) << name << run.errors;
    EXPECT_EQ(run.errors, "") << name;
    EXPECT_NE(run.output.find("--> FILE_ID.DIZ was deleted from GAME.ZIP\n"), std::string::npos) << name;
    EXPECT_EQ(drive.snapshot(false), before) << name;
  }
}

// "--" only ends the options: with nothing after it the program sweeps as
// it does without arguments.
TEST(CommandLine, EndOfOptionsAloneRunsTheSweep) {
  TempDrive drive;
  writeBoard(drive);
  const auto run = runZapsweep(drive.root(), {}, "", {"--"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(readArchive(drive.hostPath("FILES/GAME.ZIP")).names, std::vector<std::string>{"README.TXT"});
  EXPECT_EQ(drive.readFile(".volume-label"), "DRIVEC");
}

// The lines of --help's "Exit status:" part, as "STATUS description" with
// the description's lines joined.
std::vector<std::pair<std::string, std::string>> helpStatuses(const std::string& usage) {
  std::vector<std::pair<std::string, std::string>> statuses;
  std::istringstream in(usage.substr(usage.find("Exit status:\n") + 13));
  const std::regex entry("  ([0-9+N]+) +(.*)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) statuses.emplace_back(m[1], m[2]);
    else if (!statuses.empty()) statuses.back().second += " " + line.substr(line.find_first_not_of(' '));
  }
  return statuses;
}

// Text with roff's escapes and markup, Markdown's code marks and the
// difference in case and spacing taken out, for finding a phrase in it.
std::string plain(std::string text) {
  text = std::regex_replace(text, std::regex("\\\\f[BIRP]|\\\\&"), "");
  text = std::regex_replace(text, std::regex("\\\\-"), "-");
  text = std::regex_replace(text, std::regex("\n\\.[A-Z]+ ?"), " ");
  text = std::regex_replace(text, std::regex("[`*]"), "");
  text = std::regex_replace(text, std::regex("\\s+"), " ");
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(CommandLine, HelpManPageAndReadmeAgree) {
  TempDrive drive;
  const auto help = runZapsweep(drive.root(), {}, "", {"--help"});
  const auto version = runZapsweep(drive.root(), {}, "", {"--version"});
  const std::string man = readSource("doc/zapsweep.1");
  const std::string readme = readSource("README.md");
  ASSERT_FALSE(man.empty());
  ASSERT_FALSE(readme.empty());

  // The man page's title line carries the program's version.
  const std::string versionNumber = version.output.substr(9, version.output.size() - 10);
  EXPECT_NE(man.find("\"zapsweep " + versionNumber + "\""), std::string::npos) << versionNumber;

  const std::string plainMan = plain(man);
  const std::string plainReadme = plain(readme);
  const auto statuses = helpStatuses(help.output);
  ASSERT_EQ(statuses.size(), 6u) << help.output;
  for (const auto& [status, description] : statuses) {
    const std::string phrase = plain(description);
    EXPECT_NE(plainMan.find(plain(status) + " " + phrase), std::string::npos) << "man page, status " << status;
    EXPECT_NE(plainReadme.find(plain(status) + ": " + phrase), std::string::npos) << "README, status " << status;
  }
  for (const char* word : {"-h", "--help", "/?", "--version", "-n", "--dry-run", "ZAPSWEEP_DRIVE",
                           "ZAPSWEEP_DRIVE_X", "ZAPSWEEP_SCREEN", "COMSPEC"}) {
    const std::string w = plain(word);
    EXPECT_NE(plain(help.output).find(w), std::string::npos) << "--help: " << word;
    EXPECT_NE(plainMan.find(w), std::string::npos) << "man page: " << word;
    EXPECT_NE(plainReadme.find(w), std::string::npos) << "README: " << word;
  }

  if (std::system("command -v groff > /dev/null 2>&1") == 0) {
    const std::string lint = "groff -man -ww -z '" ZAPSWEEP_SOURCE_DIR "/doc/zapsweep.1' 2>&1";
    std::string warnings;
    if (FILE* pipe = popen(lint.c_str(), "r")) {
      char buffer[512];
      for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) warnings.append(buffer, n);
      pclose(pipe);
    }
    EXPECT_EQ(warnings, "");
  }
}

}  // namespace
