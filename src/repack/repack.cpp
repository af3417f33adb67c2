#include "repack/repack.h"

#include <string>

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/files.h"
#include "outside/archiver/archiver.h"
#include "outside/command_line.h"
#include "outside/run_command.h"
#include "repack/steps.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace repack {
namespace {

constexpr int kExclusionFile = run::kExclusionFile;
// The journal is written and read while file 6 is free: the exclusion list is
// closed before the repack and opened again only for the next archive.
constexpr int kJournalNumber = run::kExclusionFile;
constexpr const char* kMovedAsideName = "zapwork.zip";

std::string archivePath() { return run::state().targetDirectory + "\\" + run::state().currentArchive; }
std::string movedAsidePath() { return run::state().targetDirectory + "\\" + kMovedAsideName; }

bool sameTextIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Whether the current directory is TEMPDIR, made and entered for the archive
// in hand: the archiver never packs the work area itself.
bool inWorkDirectory() {
  if (!run::state().workDirectoryReady) return false;
  return dos::resolvePath(".").hostPath == dos::resolvePath("\\ZAPSWEEP\\TEMPDIR").hostPath;
}

bool isCompleteArchive(const dos::ResolvedPath& file) {
  return file.exists && !file.isDirectory && !file.isSymlink && archiver::isCompleteZip(file.hostPath);
}

enum class Settled {
  OldArchiveDeleted,     // the rebuilt archive is complete
  RebuiltMissing,        // the old archive is back
  RebuiltIncomplete,     // what stood under the name was removed; the old archive is back
  NothingMovedAside,     // no zapwork.zip to settle
};

// Settles an old archive moved aside for `archive`: deleted when the rebuilt
// archive stands complete under the archive's name, otherwise put back under
// that name. Whatever stands under the name then was written after the move,
// by the archiver, so a file there that is not a complete ZIP is removed.
Settled settleMovedAside(const std::string& archive, const std::string& aside) {
  if (!dos::resolvePath(aside).exists) return Settled::NothingMovedAside;
  const dos::ResolvedPath rebuilt = dos::resolvePath(archive);
  if (isCompleteArchive(rebuilt)) {
    dos::deleteFile(aside);
    return Settled::OldArchiveDeleted;
  }
  Settled outcome = Settled::RebuiltMissing;
  if (rebuilt.exists) {
    // A directory or a link under the archive's name is not ours to remove.
    if (rebuilt.isDirectory || rebuilt.isSymlink) dos::fail(dos::FailureKind::FileAlreadyExists, archive);
    dos::deleteFile(archive);
    outcome = Settled::RebuiltIncomplete;
  }
  dos::renameFile(aside, archive);
  return outcome;
}

// The archive the journal names, as a full DOS path, and the zapwork.zip
// beside it. False when the journal holds no such path.
bool journalledPaths(const std::string& text, std::string& archive, std::string& aside) {
  const std::size_t separator = text.find_last_of('\\');
  if (separator == std::string::npos || separator + 1 >= text.size()) return false;
  // Only an archive of a target directory is ever moved aside.
  const std::string name = text.substr(separator + 1);
  if (name.size() < 5 || !sameTextIgnoringCase(name.substr(name.size() - 4), ".ZIP")) return false;
  if (sameTextIgnoringCase(name, kMovedAsideName)) return false;
  archive = text;
  aside = text.substr(0, separator + 1) + kMovedAsideName;
  return true;
}

}  // namespace

void startExclusionList() {
  step("startExclusionList", "1", [] { dos::openFile(kExclusionFile, "zapcut.lst", dos::OpenMode::Output); });
}

void finishExclusionList() {
  step("finishExclusionList", "1", [] { textio::writeTextLine(kExclusionFile, "avextra.txt"); });
  step("finishExclusionList", "2", [] { dos::closeFile(kExclusionFile); });
}

void repackArchive() {
  constexpr std::string_view kOperation = "repackArchive";
  run::RunState& s = run::state();

  step(kOperation, "1", [] { outside::runCommand(outside::copyHouseAdvertCommand()); });
  step(kOperation, "2", [] { screen::writeLine("Rezipping File....."); });

  // The old archive is moved aside only when nothing stands as zapwork.zip
  // already, and only once the journal that names it is on disk.
  s.archiveMovedAside = false;
  bool journalWritten = false;
  bool journalOpened = step(kOperation, "3", [] {
    const dos::ResolvedPath archive = dos::resolvePath(archivePath());
    if (!archive.exists || archive.isDirectory) dos::fail(dos::FailureKind::FileNotFound, archivePath());
    if (dos::resolvePath(movedAsidePath()).exists) {
      dos::fail(dos::FailureKind::FileAlreadyExists, movedAsidePath());
    }
    dos::openFile(kJournalNumber, kJournalFile, dos::OpenMode::Output);
  });
  if (journalOpened) {
    journalWritten = step(kOperation, "3", [] {
      textio::writeTextLine(kJournalNumber, dos::dosPathOf(dos::resolvePath(archivePath())));
      dos::syncFile(kJournalNumber);
    });
    journalWritten = step(kOperation, "3", [] { dos::closeFile(kJournalNumber); }) && journalWritten;
    if (journalWritten) {
      step(kOperation, "3", [&s] {
        dos::renameFile(archivePath(), movedAsidePath());
        s.archiveMovedAside = true;
      });
    }
    if (!s.archiveMovedAside) step(kOperation, "3", [] { dos::deleteFile(kJournalFile); });
  }

  step(kOperation, "4", [&s] {
    if (!inWorkDirectory()) dos::fail(dos::FailureKind::PathNotFound, "the work directory is not current");
    outside::runCommand(outside::repackCommand(s.targetDirectory, s.currentArchive));
  });
  step(kOperation, "5", [] { dos::changeDirectory("\\ZAPSWEEP"); });
  step(kOperation, "6", [] {
    screen::moveCursor(11, 1);
    screen::writeLine("Cleaning Up Temp Work Area..");
  });

  // Only an old archive that this run moved aside is deleted, and only when
  // the rebuilt one is complete; otherwise it goes back under its own name.
  bool settled = false;
  step(kOperation, "7", [&s, &settled] {
    if (!s.archiveMovedAside) return;
    const Settled outcome = settleMovedAside(archivePath(), movedAsidePath());
    s.archiveMovedAside = false;
    settled = true;
    if (outcome == Settled::RebuiltMissing) dos::fail(dos::FailureKind::FileNotFound, archivePath());
    if (outcome == Settled::RebuiltIncomplete) {
      dos::fail(dos::FailureKind::PathFileAccessError, archivePath() + " is not a complete archive");
    }
  });
  if (settled) step(kOperation, "7", [] { dos::deleteFile(kJournalFile); });
  step(kOperation, "8", [] { dos::deleteFile("zapcut.lst"); });
}

void recoverInterruptedRepack() {
  constexpr std::string_view kOperation = "recoverInterruptedRepack";
  bool journalled = false;
  step(kOperation, "1", [&journalled] { journalled = dos::resolvePath(kJournalFile).exists; });
  if (!journalled) return;

  std::string text;
  bool read = step(kOperation, "2", [] { dos::openFile(kJournalNumber, kJournalFile, dos::OpenMode::Input); });
  read = read && step(kOperation, "2", [&text] {
    if (!textio::atEnd(kJournalNumber)) text = textio::readValue(kJournalNumber);
  });
  step(kOperation, "2", [] { dos::closeFile(kJournalNumber); });

  bool settled = false;
  if (read) {
    step(kOperation, "3", [&text, &settled] {
      std::string archive, aside;
      // The journal is whole on disk before the move, so one that names no
      // archive was cut short before anything was moved aside.
      if (journalledPaths(text, archive, aside)) {
        // A rebuild cut short may have left its temporary file beside the
        // archive.
        const std::string directory = archive.substr(0, archive.find_last_of('\\'));
        archiver::removeRebuildLeftovers(dos::resolvePath(directory).hostPath);
        settleMovedAside(archive, aside);
      }
      settled = true;
    });
  }
  // A journal whose archive could not be settled stays for the next start-up.
  if (settled) step(kOperation, "4", [] { dos::deleteFile(kJournalFile); });
}

}  // namespace repack
