#include "run/driver.h"

#include <string>

#include "dos/drive.h"
#include "dos/files.h"
#include "dos/host.h"
#include "inspect/listing.h"
#include "lists/signature_lists.h"
#include "outside/archiver/archiver.h"
#include "outside/command_line.h"
#include "outside/run_command.h"
#include "repack/cleanup.h"
#include "repack/prune.h"
#include "repack/repack.h"
#include "repack/volume_label.h"
#include "run/archive_check.h"
#include "run/configuration.h"
#include "run/error_trap.h"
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

void removeStaleWorkDirectory() {
  if (dos::resolvePath("\\ZAPSWEEP\\TEMPDIR").exists) removeTree("\\ZAPSWEEP\\TEMPDIR");
}

}  // namespace

void startUp() {
  RunState& s = state();
  step("startUp", "1", [] { screen::clearScreen(); });
  step("startUp", "2", [] { dos::changeDirectory("\\zapsweep"); });
  step("startUp", "3", [] { armErrorTrap(); });
  step("startUp", "4", [] { repack::saveDriveLabel(); });
  step("startUp", "5", [] {
    screen::clearScreen();
    screen::showTitleBanner();
  });
  step("startUp", "6", [] { dos::changeDirectory("\\zapsweep"); });
  step("startUp", "7", [] { readConfiguration(); });
  step("startUp", "8", [] { openRunLog(); });
  step("startUp", "9", [&s] {
    screen::writeText("Reading Directory of ");
    screen::writeText(s.targetDirectory);
    screen::writeLine("");
  });
  step("startUp", "10", [] { writeLogHeader(); });
  // An archive that a cut-short run left moved aside goes back before the
  // target directory is listed.
  step("startUp", "10", [] { repack::recoverInterruptedRepack(); });
  step("startUp", "11", [&s] { outside::runCommand(outside::listArchivesCommand(s.targetDirectory)); });
  // What the list leaves out is left as it was, and named.
  step("startUp", "11", [] { reportUnlistedArchives(); });
  step("startUp", "12", [] { screen::writeLine("Done !......"); });
  step("startUp", "13", [&s] {
    dos::openFile(kArchiveListFile, "zapsweep.lst", dos::OpenMode::Input);
    s.archiveTotal = 0;
    // The count ends when the list is at its end, did not open, or fails to read.
    while (moreToRead(kArchiveListFile)) {
      s.archiveTotal = s.archiveTotal + 1.0f;
      if (!guarded([&s] { s.currentArchive = textio::readValue(kArchiveListFile); })) break;
    }
    dos::closeFile(kArchiveListFile);
  });
  step("startUp", "14", [] { screen::showPanelLabels(); });
  step("startUp", "15", [&s] {
    screen::moveCursor(1, 73);
    screen::writeCountLine(s.archiveTotal);
  });
  step("startUp", "16", [] { lists::loadSignatureLists(); });
  step("startUp", "17", [&s] {
    s.currentArchive.clear();
    s.archiveNumber = 0;
  });
  step("startUp", "18", [] { dos::openFile(kArchiveListFile, "zapsweep.lst", dos::OpenMode::Input); });
}

void processArchive() {
  RunState& s = state();
  step("processArchive", "1", [&s] {
    s.archiveNumber = s.archiveNumber + 1.0f;
    screen::moveCursor(2, 73);
    screen::writeCount(s.archiveNumber);
    screen::writeText(" ");
  });
  step("processArchive", "2", [&s] { s.currentArchive = textio::readValue(kArchiveListFile); });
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
  // Only a regular file of its own, under a name of its own, is listed,
  // extracted and rebuilt; any other archive is left as it was, and its steps
  // 6 to 17 are skipped.
  const bool sound = step("processArchive", "5", [] { checkArchive(); });
  if (!sound) step("processArchive", "5", [] { leaveArchive(); });
  // TEMPDIR must be new and entered before anything is extracted into it;
  // otherwise the archive's extraction, tests and rebuild are skipped, so that
  // nothing acts on the work area itself or on stale content.
  s.workDirectoryReady = false;
  s.archiveMovedAside = false;
  if (sound) {
    step("processArchive", "6", [] { inspect::listArchive(); });
    step("processArchive", "7", [] {
      screen::moveCursor(11, 1);
      screen::writeLine("Unzipping File to Work Directory");
    });
    bool made = step("processArchive", "8", [] {
      removeStaleWorkDirectory();
      dos::makeDirectory("TEMPDIR");
    });
    bool entered = step("processArchive", "9", [] { dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR"); });
    s.workDirectoryReady = made && entered;
  }
  if (s.workDirectoryReady) {
    step("processArchive", "10", [&s] {
      outside::runCommand(outside::extractCommand(s.targetDirectory, s.currentArchive));
    });
    step("processArchive", "11", [] { dos::changeDirectory("\\ZAPSWEEP"); });
    step("processArchive", "12", [] { repack::startExclusionList(); });
    step("processArchive", "13", [] { inspect::parseListing(); });
    step("processArchive", "14", [] { repack::finishExclusionList(); });
    step("processArchive", "15", [] { repack::pruneEmptyDirectories(); });
    step("processArchive", "16", [] { repack::checkArchiveLabel(); });
    step("processArchive", "17", [] { repack::repackArchive(); });
  } else {
    // The stale TEMPDIR may have been entered although it could not be made
    // anew: the cleanup runs from the work area, as after a rebuild (for an
    // archive the check refused, the work area is current already).
    step("processArchive", "11", [] { dos::changeDirectory("\\ZAPSWEEP"); });
  }
  step("processArchive", "18", [] { repack::cleanWorkArea(); });
  archiver::forgetExtraction();
  step("processArchive", "19", [] { repack::resetDriveLabel(); });
}

void finishRun() {
  step("finishRun", "1", [] { dos::closeFile(kArchiveListFile); });
  step("finishRun", "2", [] { dos::changeDirectory("\\zapsweep"); });
  step("finishRun", "3", [] { dos::deleteFile("filelist.zap"); });
  step("finishRun", "4", [] { dos::deleteFile("ZAPSWEEP.LST"); });
  step("finishRun", "5", [] { repack::restoreDriveLabel(); });
  step("finishRun", "6", [] {
    writeLogFooter();
    closeRunLog();
  });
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

int runProgram() {
  dos::installFaultsFromEnvironment();
  screen::startTerminal();
  step("startUp", "1", [] { dos::mountDrivesFromEnvironment(); });
  startUp();
  // The archive loop ends at the end of the archive name list, and also when
  // the list did not open or its reading failed.
  while (moreToRead(kArchiveListFile)) processArchive();
  finishRun();
  screen::finishTerminal();
  return 0;
}

}  // namespace run
