#include "repack/prune.h"

#include <string>

#include "dos/drive.h"
#include "dos/files.h"
#include "outside/command_line.h"
#include "outside/run_command.h"
#include "repack/steps.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace repack {
namespace {

// A dry run prunes in a work directory of its own; its log names the
// directory a run would prune, so that its lines are a run's lines.
std::string shownDirectory(const std::string& path) {
  const std::string own = run::workDirectoryPath() + "\\";
  const std::size_t at = path.find(own.substr(1));
  if (!run::state().dryRun || at == std::string::npos) return path;
  return path.substr(0, at) + std::string("ZAPSWEEP\\TEMPDIR\\") + path.substr(at + own.size() - 1);
}

}  // namespace

void pruneEmptyDirectories() {
  constexpr std::string_view kOperation = "pruneEmptyDirectories";
  std::string path;

  step(kOperation, "1", [] { dos::changeDirectory(run::workDirectoryPath()); });
  step(kOperation, "2", [] {
    screen::blankRows(11, 1);
    screen::blankRows(11, 4);
    screen::moveCursor(11, 1);
    screen::writeLine("Killing Empty Directorys.........");
  });
  // Every directory of the work area, TEMPDIR included, deepest first: a
  // directory comes after everything below it, so that a chain of empty
  // directories goes bottom up in one pass. TEMPDIR itself is never empty
  // here, since it holds the two lists. A dry run looks only below its own
  // work directory, so that it never removes a directory it did not make.
  step(kOperation, "3", [] {
    outside::runCommand(run::state().dryRun
                            ? outside::listWorkDirectoriesCommand(run::workDirectoryName(), "zapdir1.lst")
                            : outside::listDirectoriesCommand("zapdir1.lst"));
  });
  step(kOperation, "4", [] {
    outside::runCommand(outside::sortDescendingCommand("zapdir1.lst", "zapdir2.lst"));
  });
  step(kOperation, "5", [] {
    dos::openFile(run::kDirectoryListFile, "zapdir2.lst", dos::OpenMode::Input);
  });
  while (run::moreToRead(run::kDirectoryListFile)) {
    step(kOperation, "6.1", [&path] { path = textio::readValue(run::kDirectoryListFile); });
    step(kOperation, "6.2", [&path] { outside::runCommand(outside::listOneDirectoryCommand(path)); });
    step(kOperation, "6.3", [] {
      dos::openFile(run::kSingleDirectoryFile, "zapdir3.lst", dos::OpenMode::Input);
    });
    if (testStep(kOperation, "6.4", [] { return textio::atEnd(run::kSingleDirectoryFile); })) {
      step(kOperation, "6.4.1", [&path] { dos::removeDirectory(path); });
      step(kOperation, "6.4.2", [&path] { run::writeLogLine("--> Kill Empty Dir :" + shownDirectory(path)); });
    }
    step(kOperation, "6.5", [] { dos::closeFile(run::kSingleDirectoryFile); });
    step(kOperation, "6.6", [] { dos::deleteFile("zapdir3.lst"); });
  }
  step(kOperation, "7", [] { dos::closeFile(run::kDirectoryListFile); });
  step(kOperation, "8", [] { dos::deleteFile("zapdir1.lst"); });
  step(kOperation, "9", [] { dos::deleteFile("zapdir2.lst"); });
  step(kOperation, "10", [] {
    screen::blankRows(11, 2);
    screen::moveCursor(11, 1);
  });
}

}  // namespace repack
