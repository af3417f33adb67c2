#include "repack/repack.h"

#include <string>

#include "dos/ascii.h"
#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/files.h"
#include "dos/host.h"
#include "outside/archiver/archiver.h"
#include "outside/archiver/commit.h"
#include "outside/archiver/rebuild.h"
#include "outside/command_line.h"
#include "outside/run_command.h"
#include "repack/steps.h"
#include "run/report.h"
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

// Whether the current directory is TEMPDIR, made and entered for the archive
// in hand: the archiver never packs the work area itself.
bool inWorkDirectory() {
  if (!run::state().workDirectoryReady) return false;
  return dos::resolvePath(".").hostPath == dos::resolvePath(run::workDirectoryPath()).hostPath;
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
  if (name.size() < 5 || !dos::sameIgnoringCase(name.substr(name.size() - 4), ".ZIP")) return false;
  if (dos::sameIgnoringCase(name, kMovedAsideName)) return false;
  archive = text;
  aside = text.substr(0, separator + 1) + kMovedAsideName;
  return true;
}

// The host's device and inode of a file, as a journal line "DEVICE INODE".
std::string identityText(const dos::ResolvedPath& file) {
  dos::HostStat st;
  if (dos::host().statPath(file.hostPath, st) < 0) dos::fail(dos::FailureKind::FileNotFound, file.hostPath);
  return std::to_string(st.device) + " " + std::to_string(st.inode);
}

// Whether zapwork.zip is the file the journal says was moved aside. A journal
// of one line (as an older build wrote it) names no file, and is trusted.
bool isJournalledFile(const std::string& aside, const std::string& identity) {
  if (identity.empty()) return true;
  const dos::ResolvedPath file = dos::resolvePath(aside);
  return file.exists && !file.isDirectory && !file.isSymlink && identityText(file) == identity;
}

void reportLeft(const std::string& why) { run::reportCurrentArchive(why + "; archive left as it was"); }

}  // namespace

// The journal of an outside archiver's rebuild cut short: the archive it
// names goes back, or its old copy goes, as settleMovedAside decides.
void settleJournal();

void startExclusionList() {
  step("startExclusionList", "1", [] { dos::openFile(kExclusionFile, "zapcut.lst", dos::OpenMode::Output); });
}

void finishExclusionList() {
  run::RunState& s = run::state();
  // The list names the house advert so that the archiver leaves it out; a
  // file of the archive's own under that name is a member like any other and
  // stays in, so the list then names nothing.
  // When TEMPDIR cannot be looked at, the advert is neither copied nor named:
  // it never reaches the archive either way.
  s.archiveHoldsAdvertName = true;
  step("finishExclusionList", "1", [&s] {
    s.archiveHoldsAdvertName =
        s.workDirectoryReady && dos::resolvePath(run::workDirectoryPath() + "\\avextra.txt").exists;
  });
  if (!s.archiveHoldsAdvertName) {
    // A list that does not name the advert must not meet a copy of it.
    const bool named = step("finishExclusionList", "1", [] { textio::writeTextLine(kExclusionFile, "avextra.txt"); });
    if (!named) s.archiveHoldsAdvertName = true;
  }
  if (!step("finishExclusionList", "2", [] { dos::closeFile(kExclusionFile); })) s.archiveHoldsAdvertName = true;
}

void repackArchive() {
  constexpr std::string_view kOperation = "repackArchive";
  run::RunState& s = run::state();
  // The built-in archiver replaces the archive in one step; an outside one
  // writes it under its own name, so the old archive is moved aside first.
  const bool replacedInPlace = outside::builtInInterpreterInUse();

  step(kOperation, "1", [&s] {
    if (!s.archiveHoldsAdvertName) outside::runCommand(outside::copyHouseAdvertCommand(run::workDirectoryName()));
  });
  step(kOperation, "2", [] { screen::writeLine("Rezipping File....."); });

  // The old archive is moved aside only when nothing stands as zapwork.zip
  // already, and only once the journal that names it is on disk.
  s.archiveMovedAside = false;
  if (!replacedInPlace) {
    bool journalWritten = false;
    std::string identity;
    bool journalOpened = step(kOperation, "3", [&identity] {
      const dos::ResolvedPath archive = dos::resolvePath(archivePath());
      if (!archive.exists || archive.isDirectory) dos::fail(dos::FailureKind::FileNotFound, archivePath());
      if (dos::resolvePath(movedAsidePath()).exists) {
        dos::fail(dos::FailureKind::FileAlreadyExists, movedAsidePath());
      }
      identity = identityText(archive);
      dos::openFile(kJournalNumber, kJournalFile, dos::OpenMode::Output);
    });
    if (journalOpened) {
      journalWritten = step(kOperation, "3", [&identity] {
        textio::writeTextLine(kJournalNumber, dos::dosPathOf(dos::resolvePath(archivePath())));
        textio::writeTextLine(kJournalNumber, identity);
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
  }

  archiver::forgetRebuild();
  step(kOperation, "4", [&s] {
    if (!inWorkDirectory()) dos::fail(dos::FailureKind::PathNotFound, "the work directory is not current");
    outside::runCommand(outside::repackCommand(s.targetDirectory, s.currentArchive));
  });
  step(kOperation, "5", [] { dos::changeDirectory("\\ZAPSWEEP"); });
  step(kOperation, "6", [] {
    screen::moveCursor(11, 1);
    screen::writeLine("Cleaning Up Temp Work Area..");
  });

  if (replacedInPlace) {
    // What the archiver did with the archive: replaced it, found nothing to
    // change, or left it as it was, and why.
    step(kOperation, "7", [&s] {
      if (!s.workDirectoryReady) return;
      const archiver::RebuildOutcome& rebuilt = archiver::lastRebuild();
      if (!rebuilt.note.empty()) run::report(rebuilt.note);
      using Kind = archiver::RebuildOutcome::Kind;
      switch (rebuilt.kind) {
        case Kind::WouldReplace:
          // Only the members of an archive a run would replace count as
          // removed.
          ++s.archivesChanged;
          s.membersDeleted += s.membersDeletedHere;
          if (s.membersDeletedHere == 0 && s.labelWasAdvert) ++s.archivesChangedForLabel;
          return;
        case Kind::Written:
        case Kind::Replaced:
          s.archiveReplaced = true;
          return;
        case Kind::Unchanged:
          return;
        case Kind::Stopped:
          // A stop came before the new archive took the name: the archive
          // is as it was found.
          s.rebuildBegun = false;
          return;
        case Kind::ChangedMeanwhile:
          run::reportCurrentArchive("changed while it was being cleaned; left as it is now");
          dos::fail(dos::FailureKind::PathFileAccessError, archivePath() + " changed meanwhile");
        case Kind::NotWritten:
          reportLeft(rebuilt.reason);
          dos::fail(dos::FailureKind::FileNotFound, archivePath() + ": " + rebuilt.reason);
        case Kind::None:
          // The failure that kept the archiver from running tells more than
          // this one: the archive's closing report names it.
          if (s.archiveFailure.empty())
            reportLeft(dos::resolvePath("\\ZAPSWEEP\\zapsweep.ban").exists
                         ? "the archiver did not run"
                         : "the banner file C:\\ZAPSWEEP\\zapsweep.ban is missing, so the archiver was not started");
          dos::fail(dos::FailureKind::FileNotFound, archivePath() + " was not rebuilt");
      }
    });
  } else {
    // Only an old archive that this run moved aside is deleted, and only when
    // the rebuilt one is complete; otherwise it goes back under its own name.
    bool settled = false;
    step(kOperation, "7", [&s, &settled] {
      if (!s.archiveMovedAside) return;
      const Settled outcome = settleMovedAside(archivePath(), movedAsidePath());
      s.archiveMovedAside = false;
      settled = true;
      if (outcome == Settled::RebuiltMissing) {
        reportLeft("the archiver wrote no archive");
        dos::fail(dos::FailureKind::FileNotFound, archivePath());
      }
      if (outcome == Settled::RebuiltIncomplete) {
        reportLeft("the archiver's archive was not complete");
        dos::fail(dos::FailureKind::PathFileAccessError, archivePath() + " is not a complete archive");
      }
      s.archiveReplaced = true;
    });
    if (settled) step(kOperation, "7", [] { dos::deleteFile(kJournalFile); });
  }
  step(kOperation, "8", [] { dos::deleteFile("zapcut.lst"); });
}

void recoverInterruptedRepack() {
  constexpr std::string_view kOperation = "recoverInterruptedRepack";
  bool journalled = false;
  step(kOperation, "1", [&journalled] { journalled = dos::resolvePath(kJournalFile).exists; });
  if (journalled) settleJournal();
  // Then the names that a replace cut short left beside an archive.
  step(kOperation, "5", [] {
    const dos::ResolvedPath record = dos::resolvePath(archiver::kCommitRecordFile);
    if (record.exists) archiver::recoverCommits(record.hostPath);
  });
}

void reportInterruptedRepack() {
  constexpr std::string_view kOperation = "reportInterruptedRepack";
  bool journalled = false;
  step(kOperation, "1", [&journalled] { journalled = dos::resolvePath(kJournalFile).exists; });
  if (journalled) {
    std::string text, identity;
    step(kOperation, "2", [] { dos::openFile(kJournalNumber, kJournalFile, dos::OpenMode::Input); });
    step(kOperation, "2", [&text, &identity] {
      if (!textio::atEnd(kJournalNumber)) text = textio::readValue(kJournalNumber);
      if (!textio::atEnd(kJournalNumber)) identity = textio::readValue(kJournalNumber);
    });
    step(kOperation, "2", [] { dos::closeFile(kJournalNumber); });
    step(kOperation, "3", [&text, &identity] {
      const std::string journal = dos::dosPathOf(dos::resolvePath(kJournalFile));
      std::string archive, aside;
      if (!journalledPaths(text, archive, aside)) {
        run::reportArchive(journal, "left by a rebuild cut short before it moved any archive; a real run "
                                    "would delete it");
        return;
      }
      if (!dos::resolvePath(aside).exists) {
        run::reportArchive(journal, "left by a rebuild of " + archive + " cut short; nothing stands as " + aside +
                                        ", and a real run would delete the journal");
        return;
      }
      if (!isJournalledFile(aside, identity)) {
        run::reportArchive(journal, "left by a rebuild of " + archive + " cut short; " + aside +
                                        " is not the archive it moved aside, and a real run would leave it "
                                        "and delete the journal");
        return;
      }
      run::reportArchive(journal, "left by a rebuild of " + archive + " cut short, which moved it aside as " +
                                      aside);
      run::reportArchive(aside, isCompleteArchive(dos::resolvePath(archive))
                                    ? "the old copy of " + archive + ", which is complete; a real run would "
                                                                     "delete it"
                                    : "a real run would put it back as " + archive);
    });
  }
  step(kOperation, "4", [] {
    const dos::ResolvedPath record = dos::resolvePath(archiver::kCommitRecordFile);
    if (!record.exists) return;
    const archiver::CommitRecordState found = archiver::inspectCommits(record.hostPath);
    if (!found.holdsText) return;
    run::reportArchive(dos::dosPathOf(record),
                       "left by a replace cut short; a real run would settle the " +
                           std::to_string(found.pending.size()) +
                           (found.pending.size() == 1 ? " file" : " files") + " it names and empty it");
    using Action = archiver::PendingCommit::Action;
    for (const archiver::PendingCommit& commit : found.pending) {
      switch (commit.action) {
        case Action::DeleteNew:
          run::reportArchive(commit.path, "a rebuilt archive that never took its name; a real run would delete it");
          break;
        case Action::DeleteOld:
          run::reportArchive(commit.path, "the old copy of " + commit.archive +
                                              ", which is complete; a real run would delete it");
          break;
        case Action::PutBackOld:
          run::reportArchive(commit.path, "the old copy of " + commit.archive +
                                              ", which holds no complete archive; a real run would put it back");
          break;
      }
    }
  });
}

void settleJournal() {
  constexpr std::string_view kOperation = "recoverInterruptedRepack";

  std::string text, identity;
  bool read = step(kOperation, "2", [] { dos::openFile(kJournalNumber, kJournalFile, dos::OpenMode::Input); });
  read = read && step(kOperation, "2", [&text, &identity] {
    if (!textio::atEnd(kJournalNumber)) text = textio::readValue(kJournalNumber);
    if (!textio::atEnd(kJournalNumber)) identity = textio::readValue(kJournalNumber);
  });
  step(kOperation, "2", [] { dos::closeFile(kJournalNumber); });

  bool settled = false;
  if (read) {
    step(kOperation, "3", [&text, &identity, &settled] {
      std::string archive, aside;
      // The journal is whole on disk before the move, so one that names no
      // archive was cut short before anything was moved aside.
      if (journalledPaths(text, archive, aside)) {
        // A rebuild of an older build, cut short, may have left its
        // temporary file beside the archive; that build's journal is one line.
        if (identity.empty()) {
          const std::string directory = archive.substr(0, archive.find_last_of('\\'));
          archiver::removeRebuildLeftovers(dos::resolvePath(directory).hostPath);
        }
        // A zapwork.zip that is not the file moved aside is an upload of
        // that name, and is not ours to settle.
        if (isJournalledFile(aside, identity)) settleMovedAside(archive, aside);
      }
      settled = true;
    });
  }
  // A journal whose archive could not be settled stays for the next start-up.
  if (settled) step(kOperation, "4", [] { dos::deleteFile(kJournalFile); });
}

}  // namespace repack
