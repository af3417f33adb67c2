// The command line. Without arguments the program runs its sweep; the few
// options follow the conventions of GNU programs: `--help`, `-h` and `/?`
// print the usage, `--version` the name and version, `-n`/`--dry-run` asks
// for a run that changes nothing; short options may be grouped, a long one
// may be shortened to any prefix that names it alone, and `--` ends the
// options. Nothing here touches a file or the drive.
#pragma once

#include <optional>
#include <string>

namespace run {

// Exit statuses of a command line that ends before any run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFatal = 255;

struct Options {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::Run;
  bool dryRun = false;
  // For a usage error: what was wrong, GNU style ("unrecognized option '--x'").
  std::string error;
};

// Reads the arguments left to right; the first help, version or error decides.
Options parseOptions(int argc, const char* const* argv);

// The usage text, as --help prints it.
std::string usageText();
// "zapsweep VERSION" and a line end.
std::string versionText();

// Carries out what the options ask for before a run: the usage or the version
// on standard output, or the usage error and a hint on standard error.
// Returns the exit status to end with, or nothing when the run is to go on.
std::optional<int> answerCommandLine(const Options& options);

}  // namespace run
