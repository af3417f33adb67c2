#include "run/driver/driver.h"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dos/clock.h"
#include "dos/directory_names.h"
#include "dos/drive.h"
#include "dos/files.h"
#include "dos/host.h"
#include "dos/interrupt.h"
#include "dos/lock.h"
#include "dos/scratch_host.h"
#include "inspect/listing.h"
#include "inspect/text_scan.h"
#include "lists/signature_lists.h"
#include "outside/archiver/archiver.h"
#include "outside/archiver/clean_record.h"
#include "outside/archiver/commit.h"
#include "outside/archiver/read_ahead.h"
#include "outside/archiver/rebuild.h"
#include "outside/command_line.h"
#include "outside/run_command.h"
#include "repack/cleanup.h"
#include "repack/prune.h"
#include "repack/repack.h"
#include "repack/volume_label.h"
#include "run/archive_check.h"
#include "run/configuration.h"
#include "run/error_trap.h"
#include "run/operator_files.h"
#include "run/options.h"
#include "run/report.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "screen/terminal.h"
#include "textio/values.h"

namespace run {
namespace {

// Removes a work directory that an earlier run left behind, with everything in
// it, so that nothing stale can reach the next archive.
void removeTree(const std::string& path) {
  for (const dos::DirectoryEntry& entry : dos::listDirectory(path)) {
    const std::string child = path + "\\" + entry.name;
    if (entry.isDirectory && !entry.isSymlink) {
      removeTree(child);
    } else {
      if (!entry.writable && !entry.isSymlink) dos::setReadOnly(child, false);
      dos::deleteFile(child);
    }
  }
  dos::removeDirectory(path);
}

// A real run also removes the work directory of a dry run that was cut short:
// its directories would otherwise reach the work area's cleanup, and no dry
// run can be under way while this run holds the work area.
void removeStaleWorkDirectory() {
  if (dos::resolvePath(workDirectoryPath()).exists) removeTree(workDirectoryPath());
  if (!state().dryRun && dos::resolvePath("\\ZAPSWEEP\\DRYTEMP").exists) removeTree("\\ZAPSWEEP\\DRYTEMP");
}

// A run log that would be written into an archive ends the run as a fatal
// start, before the log is opened: by then start-up has changed only the
// drive's label, which goes back first.
[[noreturn]] void refuseRunLog() {
  repack::restoreDriveLabel();
  state().fatalExplained = true;
  setLocation("startUp step 8");
  dos::fail(dos::FailureKind::BadFileName, "run log names an archive");
}

// The directory flush that the last archives' commits wait for: their old
// copies go once it returns. Nothing of a run may end before it; a directory
// that cannot be flushed is told of, its old copies kept for the next run.
// The clean record goes with them: it names the archives as they now stand.
void flushWaitingCommits() {
  const std::string note = archiver::flushWaitingCommits();
  if (!note.empty()) report(note);
  archiver::finishCommits();
  const std::string unsaved = archiver::saveCleanRecord();
  if (!unsaved.empty()) report(unsaved);
}

// Exit statuses besides 0 and the fatal 255: an archive or start-up met a
// failure; another run holds a directory
// (a temporary failure, as sysexits has it); a stop signal adds its number.
constexpr int kFailedExitStatus = 1;
constexpr int kLockedExitStatus = 75;
constexpr int kSignalExitStatus = 128;

// Locks a directory for this run. When another run holds it, that is
// recorded, and this run goes no further. A directory that does not exist
// holds nothing to guard.
bool lockForThisRun(const std::string& dosPath) {
  if (dos::lockDirectory(dosPath) != dos::LockOutcome::HeldElsewhere) return true;
  const dos::ResolvedPath where = dos::resolvePath(dosPath);
  state().lockedElsewhere = dos::dosPathOf(where) + " (" + where.hostPath + ")";
  return false;
}

// Whether start-up is to go no further: another run holds a directory, or a
// stop was asked for.
bool startUpCutShort() { return !state().lockedElsewhere.empty() || dos::stopRequested(); }

// One step of start-up; skipped, as every step after it, once start-up is cut
// short.
template <class Body>
void startUpStep(std::string_view number, Body&& body) {
  if (startUpCutShort()) return;
  step("startUp", number, std::forward<Body>(body));
}

// One step of the archive in hand up to its rebuild; skipped once a stop has
// been asked for, so that the archive stays as found. A step that has begun
// runs to its end.
template <class Body>
bool archiveStep(std::string_view number, Body&& body) {
  if (dos::stopRequested()) return false;
  return step("processArchive", number, std::forward<Body>(body));
}

void deleteIfPresent(const std::string& dosPath) {
  if (dos::resolvePath(dosPath).exists) dos::deleteFile(dosPath);
}

std::string signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signalNumber);
  }
}

// The line on standard error that says where a stop left the board.
void reportStop() {
  const RunState& s = state();
  const std::string stopped = "stopped by " + signalName(dos::stopSignal());
  if (s.archiveNumber < 1) {
    report(stopped + " before the first archive; every archive is as found");
    return;
  }
  const long number = static_cast<long>(s.archiveNumber);
  const long total = static_cast<long>(s.archiveTotal);
  const long remaining = total > number ? total - number : 0;
  const std::string rest =
      remaining == 1 ? "the archive after it" : "the " + std::to_string(remaining) + " archives after it";
  const std::string where = " archive " + std::to_string(number) + " of " + std::to_string(total);
  if (!s.rebuildBegun) {
    reportArchive(s.targetDirectory + "\\" + s.currentArchive,
                  stopped + " at" + where + "; it" + (remaining == 0 ? " is" : " and " + rest + " are") + " as found");
  } else {
    reportArchive(s.targetDirectory + "\\" + s.currentArchive,
                  stopped + " after" + where + ", whose rebuild ran to its end" +
                      (remaining == 0 ? "" : "; " + rest + (remaining == 1 ? " is" : " are") + " as found"));
  }
}

// An archive that met a failure while it was current counts as not
// cleaned; standard error gets its first failure and what became of it,
// unless a line has told of it already.
void reportArchiveOutcome() {
  RunState& s = state();
  // A stop cuts the archive's steps short; the stop's own line tells of it.
  if (s.archiveFailure.empty() || dos::stopRequested()) return;
  s.archivesFailed += 1;
  if (s.archiveReported) return;
  std::string what = s.archiveFailure;
  if (s.laterArchiveFailures > 0)
    what += " and " + std::to_string(s.laterArchiveFailures) + " more failure" +
            (s.laterArchiveFailures == 1 ? "" : "s");
  what += s.archiveReplaced ? "; archive rebuilt all the same" : "; archive left as it was";
  reportArchive(s.targetDirectory + "\\" + s.currentArchive, what);
}

// The status a finished run ends with: 1 when start-up met a failure or an
// archive could not be cleaned, and then a closing line says how many.
int finishedRunStatus() {
  const RunState& s = state();
  const int notCleaned = s.archivesFailed + s.archivesLeft;
  if (notCleaned > 0) {
    const long total = static_cast<long>(s.archiveTotal) + s.archivesLeft;
    const std::string counted =
        std::to_string(notCleaned) + " of " + std::to_string(total) + " archive" + (total == 1 ? "" : "s");
    if (s.dryRun) {
      // A dry run writes no log: the lines above say why.
      report("dry run: " + counted + " could not be cleaned by a run");
    } else {
      // A log path the layer cannot resolve is named as the configuration has it.
      std::string log = s.runLogPath;
      dos::ResolvedPath where;
      if (dos::tryResolvePath(s.runLogPath, where)) log += " (" + where.hostPath + ")";
      report(counted + " could not be cleaned; see " + log);
    }
  }
  return notCleaned > 0 || s.startUpFailed ? kFailedExitStatus : 0;
}

// A dry run's start-up, in place of the recovery: what a real run would
// settle first, one line each on standard error; nothing of it is touched.
void reportLeftovers() {
  repack::reportInterruptedRepack();
  step("reportLeftovers", "1", [] {
    const dos::ResolvedPath stale = dos::resolvePath("\\ZAPSWEEP\\TEMPDIR");
    if (!stale.exists) return;
    reportArchive(dos::dosPathOf(stale), "left by a run cut short; a real run would remove it, with everything "
                                         "in it, before the first archive");
  });
  repack::reportSavedDriveLabel();
}

std::string counted(long count, const std::string& one, const std::string& several) {
  return std::to_string(count) + " " + (count == 1 ? one : several);
}

// A dry run's closing line: what a real run would have changed.
std::string dryRunSummary() {
  const RunState& s = state();
  const long archives = static_cast<long>(s.archiveTotal);
  std::string line = "dry run: " + counted(s.membersDeleted, "member", "members") + " would be removed and " +
                     std::to_string(s.archivesChanged) + " of " + counted(archives, "archive", "archives") +
                     " rebuilt";
  if (s.archivesChangedForLabel > 0) {
    line += ", " + std::to_string(s.archivesChangedForLabel) + " of them for " +
            (s.archivesChangedForLabel == 1 ? "its volume label" : "their volume labels") + " alone";
  }
  return line + "; nothing was changed";
}

// A dry run holds back what the built-in interpreter and archivers would
// change; an outside interpreter's commands it cannot hold back.
int refuseDryRun() {
  const char* comspec = std::getenv("COMSPEC");
  report("--dry-run needs the built-in command interpreter, but COMSPEC names " +
         std::string(comspec == nullptr ? "" : comspec) +
         ", whose commands would change the board; nothing was changed");
  return kExitUsage;
}

// The bytes the scratch area holds in memory before its files spill onto the
// work drive: far above what the members of an archive of a few hundred
// kilobytes come to, and low enough that one of tens of thousands of members
// leaves the bulk of its bytes to the drive's cache rather than to the
// program.
constexpr std::uint64_t kScratchBudget = 2u << 20;

// The work directory and the scratch lists are held in memory when the
// built-in interpreter runs every command, since nothing outside the program
// reads them; what must outlast a kill (the saved label, the record of
// temporaries) and the sysop's own files stay on the drive.
// ZAPSWEEP_SCRATCH=disk keeps everything on the drive, and
// ZAPSWEEP_SCRATCH_BUDGET sets the bytes held before files spill.
void holdScratchArea() {
  if (!outside::builtInInterpreterInUse()) return;
  const char* where = std::getenv("ZAPSWEEP_SCRATCH");
  if (where != nullptr && std::string(where) == "disk") return;
  std::uint64_t budget = kScratchBudget;
  if (const char* text = std::getenv("ZAPSWEEP_SCRATCH_BUDGET"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end == '\0') budget = value;
  }
  dos::ResolvedPath area;
  if (!dos::tryResolvePath("\\ZAPSWEEP", area) || !area.exists || !area.isDirectory || area.isSymlink) return;
  dos::holdScratchInMemory(area.hostPath, {"TEMPDIR", "DRYTEMP"},
                           {"zapsweep.lst", "filelist.zap", "zapcut.lst", "zapdir1.lst", "zapdir2.lst", "zapdir3.lst",
                            "zap1.lst", "zap2.lst", "zapsave1.vol", "zapsave2.vol", archiver::kDraftFileName},
                           budget);
}

// Starts the helpers that read the archives ahead, on the names of the
// archive list in the run's order (the built-in archivers only). The names
// are the directory's own, as listed; a path is only where a helper looks
// first: what it read is taken only for the very file the run opens itself.
void readArchivesAhead(const std::vector<std::string>& listedArchives) {
  if (startUpCutShort() || !outside::builtInInterpreterInUse()) return;
  dos::ResolvedPath directory;
  if (!dos::tryResolvePath(state().targetDirectory, directory) || !directory.exists || !directory.isDirectory) return;
  std::vector<std::string> hostPaths;
  hostPaths.reserve(listedArchives.size());
  for (const std::string& name : listedArchives) hostPaths.push_back(directory.hostPath + "/" + name);
  // The text scan reads the first values of the members listed smaller than
  // the text size limit: the helpers table them.
  archiver::ValueTabling tabling;
  const double textLimit = textio::readNumberUnchecked(state().textSizeLimit);
  if (textLimit > 0) {
    tabling.values = inspect::kMaxValues;
    tabling.limit = inspect::kValueLength;
    tabling.belowStoredSize = textLimit >= 0x1p63 ? UINT64_MAX : static_cast<std::uint64_t>(std::ceil(textLimit));
  }
  archiver::startReadAhead(std::move(hostPaths), archiver::readAheadJobs(), tabling);
}

}  // namespace

void startUp() {
  RunState& s = state();
  std::vector<std::string> listedArchives;
  startUpStep("1", [] { screen::clearScreen(); });
  // The work area is this run's alone from before anything in it or the
  // drive's label is touched.
  startUpStep("2", [&s] {
    dos::changeDirectory("\\zapsweep");
    s.workAreaLocked = lockForThisRun("\\zapsweep");
  });
  startUpStep("3", [] { armErrorTrap(); });
  startUpStep("4", [&s] {
    repack::saveDriveLabel();
    s.driveLabelSaved = true;
  });
  startUpStep("5", [] {
    screen::clearScreen();
    screen::showTitleBanner();
  });
  startUpStep("6", [] { dos::changeDirectory("\\zapsweep"); });
  startUpStep("7", [] { readConfiguration(); });
  // So is the target directory, from as soon as it is known; the log is not
  // opened for a run that goes no further.
  startUpStep("7", [&s] { lockForThisRun(s.targetDirectory); });
  startUpStep("8", [] {
    if (runLogPathRefused()) refuseRunLog();
    openRunLog();
  });
  startUpStep("9", [&s] {
    screen::writeText("Reading Directory of ");
    screen::writeText(s.targetDirectory);
    screen::writeLine("");
  });
  startUpStep("10", [] { writeLogHeader(); });
  // An archive that a cut-short run left moved aside goes back before the
  // target directory is listed; both directories are this run's by now.
  // A dry run only tells of it, and of what else a run cut short left.
  if (s.dryRun) {
    startUpStep("10", [] { reportLeftovers(); });
  } else {
    startUpStep("10", [] { repack::recoverInterruptedRepack(); });
  }
  startUpStep("11", [&s] { outside::runCommand(outside::listArchivesCommand(s.targetDirectory)); });
  // What the list leaves out is left as it was, and named.
  startUpStep("11", [] { reportUnlistedArchives(); });
  startUpStep("12", [] { screen::writeLine("Done !......"); });
  startUpStep("13", [&s, &listedArchives] {
    dos::openFile(kArchiveListFile, "zapsweep.lst", dos::OpenMode::Input);
    s.archiveTotal = 0;
    // The count ends when the list is at its end, did not open, or fails to read.
    while (moreToRead(kArchiveListFile)) {
      s.archiveTotal = s.archiveTotal + 1.0f;
      if (!guarded([&s] { s.currentArchive = textio::readValue(kArchiveListFile); })) break;
      listedArchives.push_back(s.currentArchive);
    }
    dos::closeFile(kArchiveListFile);
  });
  startUpStep("14", [] { screen::showPanelLabels(); });
  startUpStep("15", [&s] {
    screen::moveCursor(1, 73);
    screen::writeCountLine(s.archiveTotal);
  });
  startUpStep("16", [] { lists::loadSignatureLists(); });
  // The banner is read by every rebuild; it is looked at once, here.
  startUpStep("16", [] { warnAboutLongBanner(); });
  startUpStep("17", [&s] {
    s.currentArchive.clear();
    s.archiveNumber = 0;
  });
  startUpStep("18", [] { dos::openFile(kArchiveListFile, "zapsweep.lst", dos::OpenMode::Input); });
  readArchivesAhead(listedArchives);
}

void processArchive() {
  RunState& s = state();
  // What this archive meets is its own.
  s.phase = RunState::Phase::Archive;
  s.archiveFailure.clear();
  s.laterArchiveFailures = 0;
  s.archiveReported = false;
  s.archiveReplaced = false;
  step("processArchive", "1", [&s] {
    s.archiveNumber = s.archiveNumber + 1.0f;
    screen::moveCursor(2, 73);
    screen::writeCount(s.archiveNumber);
    screen::writeText(" ");
  });
  step("processArchive", "2", [&s] { s.currentArchive = textio::readValue(kArchiveListFile); });
  s.membersDeletedHere = 0;
  s.labelWasAdvert = false;
  step("processArchive", "3", [] {
    screen::blankRows(11, 4);
    screen::blankRows(10, 1);
  });
  step("processArchive", "4", [&s] { writeLogLine(s.currentArchive + " was found and listed"); });
  step("processArchive", "5", [&s] {
    screen::moveCursor(10, 1);
    screen::writeText("Reading Contents of ");
    screen::writeLine(s.currentArchive);
  });
  // From here a stop leaves the archive in hand as found: the steps up to its
  // rebuild are skipped, the cleanup and the label reset still run.
  s.rebuildBegun = false;
  // Only a regular file of its own, under a name of its own, is listed,
  // extracted and rebuilt; any other archive is left as it was, and its steps
  // 6 to 17 are skipped.
  const bool sound = archiveStep("5", [] { checkArchive(); });
  if (!sound && !dos::stopRequested()) step("processArchive", "5", [] { leaveArchive(); });
  // TEMPDIR must be new and entered before anything is extracted into it;
  // otherwise the archive's extraction, tests and rebuild are skipped, so that
  // nothing acts on the work area itself or on stale content.
  s.workDirectoryReady = false;
  s.archiveMovedAside = false;
  if (sound) {
    archiveStep("6", [] { inspect::listArchive(); });
    archiveStep("7", [] {
      screen::moveCursor(11, 1);
      screen::writeLine("Unzipping File to Work Directory");
    });
    bool made = archiveStep("8", [] {
      removeStaleWorkDirectory();
      dos::makeDirectory(workDirectoryName());
    });
    bool entered = archiveStep("9", [] { dos::changeDirectory(workDirectoryPath()); });
    s.workDirectoryReady = made && entered;
  }
  if (s.workDirectoryReady) {
    archiveStep("10", [&s] {
      outside::runCommand(outside::extractCommand(s.targetDirectory, s.currentArchive));
    });
    archiveStep("11", [] { dos::changeDirectory("\\ZAPSWEEP"); });
    archiveStep("12", [] { repack::startExclusionList(); });
    archiveStep("13", [] { inspect::parseListing(); });
    archiveStep("14", [] { repack::finishExclusionList(); });
    archiveStep("15", [] { repack::pruneEmptyDirectories(); });
    archiveStep("16", [] { repack::checkArchiveLabel(); });
    archiveStep("17", [&s] {
      s.rebuildBegun = true;
      repack::repackArchive();
    });
  }
  if (!s.rebuildBegun) {
    // The stale TEMPDIR may have been entered although it could not be made
    // anew, and a stop may have come while TEMPDIR was current: the cleanup
    // runs from the work area, as after a rebuild (for an archive the check
    // refused, the work area is current already).
    step("processArchive", "11", [] { dos::changeDirectory("\\ZAPSWEEP"); });
    // A stop may have come while the exclusion list was open; its file number
    // serves the label files next.
    if (dos::stopRequested()) {
      step("processArchive", "14", [] {
        dos::closeFile(kExclusionFile);
        deleteIfPresent("zapcut.lst");
      });
    }
  }
  step("processArchive", "18", [] {
    const std::string note = archiver::flushWaitingCommitsWhenDue();
    if (!note.empty()) report(note);
  });
  step("processArchive", "18", [] { repack::cleanWorkArea(); });
  archiver::forgetExtraction();
  step("processArchive", "19", [] { repack::resetDriveLabel(); });
  reportArchiveOutcome();
}

void finishRun() {
  state().phase = RunState::Phase::Finish;
  step("finishRun", "1", [] { flushWaitingCommits(); });
  step("finishRun", "1", [] { dos::closeFile(kArchiveListFile); });
  step("finishRun", "2", [] { dos::changeDirectory("\\zapsweep"); });
  step("finishRun", "3", [] { dos::deleteFile("filelist.zap"); });
  step("finishRun", "4", [] { dos::deleteFile("ZAPSWEEP.LST"); });
  step("finishRun", "5", [] { repack::restoreDriveLabel(); });
  step("finishRun", "6", [] {
    writeLogFooter();
    closeRunLog();
  });
  // A dry run's report ends on standard output after its log lines, so that
  // the whole of it can be piped.
  if (state().dryRun) step("finishRun", "6", [] { writeOutputLine("zapsweep: " + dryRunSummary()); });
  step("finishRun", "7", [] { screen::blankRows(10, 4); });
  step("finishRun", "8", [] {
    screen::moveCursor(10, 1);
    screen::writeText("ZAPSWEEP finished on ");
    screen::writeText(timeText());
    screen::writeText(" on ");
    screen::writeLine(dateText());
  });
  step("finishRun", "9", [] { dos::closeAllFiles(); });
}

int stopRun() {
  RunState& s = state();
  step("stopRun", "1", [] { flushWaitingCommits(); });
  // Before the work area's lock nothing of it is this run's.
  if (s.workAreaLocked) {
    step("stopRun", "1", [] { dos::closeFile(kArchiveListFile); });
    step("stopRun", "2", [] { dos::changeDirectory("\\zapsweep"); });
    step("stopRun", "3", [] { deleteIfPresent("filelist.zap"); });
    step("stopRun", "4", [] { deleteIfPresent("ZAPSWEEP.LST"); });
    if (s.driveLabelSaved) step("stopRun", "5", [] { repack::restoreDriveLabel(); });
    step("stopRun", "6", [] { closeRunLog(); });
  }
  step("stopRun", "7", [] { dos::closeAllFiles(); });
  screen::finishTerminal();
  reportStop();
  return kSignalExitStatus + dos::stopSignal();
}

int refuseRun() {
  if (state().driveLabelSaved) step("refuseRun", "1", [] { repack::restoreDriveLabel(); });
  step("refuseRun", "2", [] { dos::closeAllFiles(); });
  screen::finishTerminal();
  report(state().lockedElsewhere + " is locked: another run holds it; this run changed nothing");
  return kLockedExitStatus;
}

namespace {

int runWhole();

}  // namespace

int runProgram() {
  const int status = runWhole();
  // The helpers reading ahead stop before the program ends, whichever way.
  archiver::stopReadAhead();
  return status;
}

namespace {

int runWhole() {
  const bool dryRun = state().dryRun;
  if (dryRun && !outside::builtInInterpreterInUse()) return refuseDryRun();
  dos::installStopHandlers();
  dos::installFaultsFromEnvironment();
  atFatalEnd(flushWaitingCommits);
  dos::fixClockFromEnvironment();
  // A dry run's standard output carries its log lines, and never the screen.
  if (dryRun) {
    screen::stopTerminal();
  } else {
    screen::startTerminal();
  }
  // Its drive label is a stand-in in memory, and its rebuilds are trials
  // that write only into the work area.
  dos::useLabelStandIn(dryRun);
  // With the built-in interpreter nothing but this program reads or writes
  // the drive's label, so the label is kept in memory; an outside interpreter
  // reads and writes the label file itself.
  dos::keepVolumeLabel(outside::builtInInterpreterInUse());
  archiver::setTrialRebuilds(dryRun);
  step("startUp", "1", [] {
    dos::mountDrivesFromEnvironment();
    holdScratchArea();
  });
  startUp();
  if (!state().lockedElsewhere.empty()) return refuseRun();
  // The archive loop ends at the end of the archive name list, and also when
  // the list did not open or its reading failed, or a stop was asked for.
  while (!dos::stopRequested() && moreToRead(kArchiveListFile)) processArchive();
  // What is left looks for few names; the watches on the board's directories
  // go now, so that the kernel is done with them before the program ends.
  dos::stopKeepingDirectoryNames();
  if (dos::stopRequested()) return stopRun();
  finishRun();
  screen::finishTerminal();
  return finishedRunStatus();
}

}  // namespace

}  // namespace run
