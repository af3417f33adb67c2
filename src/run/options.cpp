/*
 * Turns the argument list into an Options value and answers the requests that need no run.
 * parseOptions() stops at the first help, version or error and otherwise returns a run, with or
 * without the dry-run flag. answerCommandLine() then takes that value: it prints or reports and
 * gives an exit status, or gives nothing when the sweep is to go ahead. Parsing itself prints
 * nothing, since errors travel as text inside Options.
 */
#include "run/options.h"

#include <cstdio>
#include <string_view>

#include "run/report.h"

#ifndef ZAPSWEEP_VERSION
#error "ZAPSWEEP_VERSION is set by the build from the project's version"
#endif

namespace run {
namespace {

using Action = Options::Action;

// A long option's full name and its effect. A dry run is still Action::Run with a flag beside it,
// which is why the parser reads on after it but stops at help and version.
struct LongOption {
  std::string_view name;
  Action action;
  bool dryRun;
};

constexpr LongOption kLongOptions[] = {
    {"help", Action::Help, false},
    {"version", Action::Version, false},
    {"dry-run", Action::Run, true},
};

// Starts from fresh Options, so a dry-run flag seen before the error is dropped.
Options usageError(std::string error) {
  Options options;
  options.action = Action::UsageError;
  options.error = std::move(error);
  return options;
}

// The long option a name (the text after "--", before any "=") stands for:
// the option of that name, or the only one it begins; nullptr when none or
// several fit.
const LongOption* findLongOption(std::string_view name) {
  const LongOption* found = nullptr;
  int beginning = 0;
  for (const LongOption& option : kLongOptions) {
    // An exact name wins at once, so an option whose name begins another one would still be
    // reachable.
    if (option.name == name) return &option;
    // The empty name, as in --=x, begins every option and is kept from matching here. With the
    // present table --d, --h and --v each fit one entry; two options sharing a beginning would
    // make that beginning unrecognized.
    if (!name.empty() && option.name.starts_with(name)) {
      found = &option;
      ++beginning;
    }
  }
  return beginning == 1 ? found : nullptr;
}

// The flush is part of the test: output is buffered, so a full disk or closed pipe may show only
// when the buffer is written out.
bool writeOut(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

Options parseOptions(int argc, const char* const* argv) {
  Options options;
  // The program takes no operands; as GNU programs do, it tells of the first
  // one only when no option before or after it has ended the reading.
  std::string firstOperand;
  // Kept apart from the text because an empty argument is an operand too, and firstOperand alone
  // could not show it.
  bool haveOperand = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // A lone - is an operand, and the size test also makes argument[1] below a real character.
    // After -- everything is an operand, a second -- and /? included.
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!optionsEnded && argument == "/?") {
      options.action = Action::Help;
      return options;
    }
    if (!isOption) {
      if (!haveOperand) firstOperand = argument;
      haveOperand = true;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument[1] == '-') {
      const std::string_view body = std::string_view(argument).substr(2);
      const std::size_t equals = body.find('=');
      // Without an equals sign the position is npos and the whole body is the name; --dry=1 looks
      // up dry.
      const LongOption* option = findLongOption(body.substr(0, equals));
      if (option == nullptr) return usageError("unrecognized option '" + argument + "'");
      if (equals != std::string_view::npos) {
        // Names the option in full even when it was shortened: --dry=1 is answered with
        // '--dry-run'.
        return usageError("option '--" + std::string(option->name) + "' doesn't allow an argument");
      }
      // Later arguments are not looked at, so --help --foo shows the help while --foo --help is a
      // usage error.
      if (option->action != Action::Run) {
        options.action = option->action;
        return options;
      }
      options.dryRun = options.dryRun || option->dryRun;
      continue;
    }
    // Grouped letters act in order: -nh sets the dry run and then returns help, and -nx is an
    // error that names x alone.
    for (char letter : std::string_view(argument).substr(1)) {
      switch (letter) {
        case 'h':
          options.action = Action::Help;
          return options;
        case 'n':
          options.dryRun = true;
          break;
        default:
          return usageError(std::string("invalid option -- '") + letter + "'");
      }
    }
  }
  if (haveOperand) return usageError("extra operand '" + firstOperand + "'");
  return options;
}

// Nothing ties this text to the parser, so a change to kLongOptions, the short letters or the exit
// statuses must be repeated here by hand.
std::string usageText() {
  return "Usage: zapsweep [OPTION]\n"
         "Clean the ZIP archives of a bulletin board's file area: members that the\n"
         "signature lists of the work area mark as advertisements are deleted, and each\n"
         "archive is rebuilt under its own name with the board's own comment.\n"
         "\n"
         "Without options, sweeps the target directory named in zapsweep.cfg, in the\n"
         "work area ZAPSWEEP at the root of the work drive, and appends a record of\n"
         "every finding to the run log named there.\n"
         "\n"
         "  -h, --help     show this help and exit (also /?)\n"
         "  -n, --dry-run  go through every archive as a run does, changing nothing:\n"
         "                 the run log's lines go to standard output instead, each\n"
         "                 archive is rebuilt only in a trial in the work area, the\n"
         "                 drive's label is never set, what a run cut short left is\n"
         "                 only reported, and a last line counts what a run would\n"
         "                 change; refused with status 2 when COMSPEC names an\n"
         "                 outside interpreter\n"
         "      --version  show the name and version and exit\n"
         "\n"
         "Environment:\n"
         "  ZAPSWEEP_DRIVE    host directory that is the work drive C: (default: the\n"
         "                    current directory); its ZAPSWEEP directory is the work area\n"
         "  ZAPSWEEP_DRIVE_X  host directory that is drive X: (any letter but C)\n"
         "  ZAPSWEEP_SCREEN   file that receives the final 80x25 screen at the end\n"
         "  COMSPEC           a command interpreter of your own for the DOS commands and\n"
         "                    the archivers (unset or COMMAND.COM: the built-in ones)\n"
         "\n"
         "The status screen is drawn only when standard output is a terminal of at\n"
         "least 80x25 whose TERM is set and not \"dumb\". Warnings about the work area's\n"
         "files, and why an archive could not be cleaned, go to standard error.\n"
         "\n"
         "Exit status:\n"
         "  0      the run finished; every archive was cleaned or had nothing to clean\n"
         "  1      the run finished, but start-up or some archive met a failure\n"
         "         (standard error says which and why)\n"
         "  2      usage error\n"
         "  75     another run holds the lock on the work area or the target directory\n"
         "  255    fatal error: the run could not start or could not go on\n"
         "  128+N  ended by signal N\n";
}

// The version is joined to its neighbours as adjacent string literals, so the build must define
// the macro with its quotes.
std::string versionText() { return "zapsweep " ZAPSWEEP_VERSION "\n"; }

std::optional<int> answerCommandLine(const Options& options) {
  switch (options.action) {
    case Action::Run:
      return std::nullopt;
    case Action::Help:
    case Action::Version:
      // Help that could not be written ends with the fatal status rather than 0, so a script can
      // tell that its output is incomplete.
      if (writeOut(options.action == Action::Help ? usageText() : versionText())) return kExitSuccess;
      report("cannot write to standard output");
      return kExitFatal;
    case Action::UsageError:
      report(options.error);
      reportHint("Try 'zapsweep --help' for more information.");
      return kExitUsage;
  }
  // Reached only by a value outside the enumeration; the cases above all return.
  return kExitUsage;
}

}  // namespace run
