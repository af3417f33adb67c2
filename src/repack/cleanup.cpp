#include "repack/cleanup.h"

#include <optional>
#include <string>

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/files.h"
#include "outside/command_line.h"
#include "outside/run_command.h"
#include "repack/steps.h"
#include "run/error_trap.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace repack {
namespace {

// Deletes one file of the work directory's list. A member that came out of
// an archive read-only is made writable first, so that it does not keep
// TEMPDIR alive and reach the next archive. Only files below TEMPDIR are
// touched. `workDirectory` is the host path of TEMPDIR and a "/", learnt at
// the first file of a clean-up (empty until then): deleting the files below
// it leaves the directories above them as they are.
void deleteWorkFile(const std::string& path, std::string& workDirectory) {
  const dos::ResolvedPath* file = &dos::resolveInPlace(path);
  std::optional<dos::ResolvedPath> first;
  if (workDirectory.empty()) {
    // The file's answer outlasts the work directory's resolution.
    first = *file;
    file = &*first;
    workDirectory = dos::resolvePath(run::workDirectoryPath()).hostPath + "/";
  }
  if (file->hostPath.compare(0, workDirectory.size(), workDirectory) != 0) {
    dos::fail(dos::FailureKind::BadFileName, path);
  }
  if (file->exists && !file->isDirectory && !file->isSymlink && !file->writable) {
    dos::setReadOnly(path, false);
    dos::deleteFile(path);
    return;
  }
  dos::deleteFile(*file, path);
}

}  // namespace

void cleanWorkArea() {
  constexpr std::string_view kOperation = "cleanWorkArea";
  constexpr int kListFile = run::kDirectoryListFile;
  std::string path;
  std::string workDirectory;

  step(kOperation, "1", [] { outside::runCommand(outside::listWorkFilesCommand(run::workDirectoryName())); });
  step(kOperation, "2", [] { dos::openFile(kListFile, "zap1.lst", dos::OpenMode::Input); });
  while (run::moreToRead(kListFile)) {
    step(kOperation, "3.1", [&path] { path = textio::readValue(kListFile); });
    step(kOperation, "3.2", [&path, &workDirectory] { deleteWorkFile(path, workDirectory); });
  }
  step(kOperation, "4", [] { dos::closeFile(kListFile); });
  step(kOperation, "5", [] { dos::deleteFile("zap1.lst"); });

  // Every directory of the work area, each after the directories below it,
  // so that each is empty when its turn comes; TEMPDIR comes last of its tree.
  // A dry run lists only the directories below its own work directory, and
  // removes that one after them.
  const bool dryRun = run::state().dryRun;
  step(kOperation, "6", [dryRun] {
    outside::runCommand(dryRun ? outside::listWorkDirectoriesCommand(run::workDirectoryName(), "zap1.lst")
                               : outside::listDirectoriesCommand("zap1.lst"));
  });
  step(kOperation, "7", [] { outside::runCommand(outside::sortDescendingCommand("zap1.lst", "zap2.lst")); });
  step(kOperation, "8", [] { dos::openFile(kListFile, "zap2.lst", dos::OpenMode::Input); });
  while (run::moreToRead(kListFile)) {
    step(kOperation, "9.1", [&path] { path = textio::readValue(kListFile); });
    step(kOperation, "9.2", [&path] { dos::removeDirectory(path); });
  }
  step(kOperation, "10", [] { dos::closeFile(kListFile); });
  if (dryRun) {
    step(kOperation, "10", [] {
      if (dos::resolvePath(run::workDirectoryPath()).exists) dos::removeDirectory(run::workDirectoryPath());
    });
  }
  step(kOperation, "11", [] { dos::deleteFile("zap1.lst"); });
  step(kOperation, "12", [] { dos::deleteFile("zap2.lst"); });
  step(kOperation, "13", [] {
    screen::blankRows(11, 1);
    screen::moveCursor(11, 1);
  });
}

}  // namespace repack
