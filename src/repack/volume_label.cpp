#include "repack/volume_label.h"

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/files.h"
#include "outside/command_line.h"
#include "outside/run_command.h"
#include "repack/steps.h"
#include "run/report.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace repack {
namespace {

constexpr int kLabelFile = run::kExclusionFile;
// The label stands in a volume report's second value from this character on.
constexpr double kLabelPosition = 22;

// Whether a saved report holds a whole volume report: two values, the second
// long enough to carry the label. A run cut short after the report was saved
// left the drive with the placeholder or an archive's label, so the report is
// kept; one cut short while the report was being written is made anew.
bool savedReportIsWhole(const std::string& report) {
  if (!dos::resolvePath(report).exists) return false;
  dos::openFile(kLabelFile, report, dos::OpenMode::Input);
  int values = 0;
  std::string value;
  while (values < 2 && !textio::atEnd(kLabelFile)) {
    value = textio::readValue(kLabelFile);
    ++values;
  }
  dos::closeFile(kLabelFile);
  return values == 2 && static_cast<double>(value.size()) >= kLabelPosition - 1;
}

// The volume signature with this entry number (from 1).
const std::string& volumeSignature(long entry) {
  const run::SignatureList& list = run::state().volumeSignatures;
  if (entry < 1 || static_cast<std::size_t>(entry) > list.entries.size()) {
    dos::fail(dos::FailureKind::SubscriptOutOfRange, "volume signature " + std::to_string(entry));
  }
  return list.entries[static_cast<std::size_t>(entry - 1)];
}

}  // namespace

bool readReportLabel(const std::string& reportFile, std::string& text) {
  constexpr std::string_view kOperation = "readReportLabel";
  bool read = step(kOperation, "1", [&reportFile] { dos::openFile(kLabelFile, reportFile, dos::OpenMode::Input); });
  read = step(kOperation, "2", [&text] { text = textio::readValue(kLabelFile); }) && read;
  read = step(kOperation, "3", [&text] { text = textio::readValue(kLabelFile); }) && read;
  read = step(kOperation, "4", [] { dos::closeFile(kLabelFile); }) && read;
  read = step(kOperation, "5", [&text] {
    text = textio::lastChars(text, static_cast<double>(text.size()) - (kLabelPosition - 1));
  }) && read;
  return read;
}

bool applyLabel(const std::string& answerFile) {
  constexpr std::string_view kOperation = "applyLabel";
  bool applied = step(kOperation, "1", [&answerFile] {
    dos::openFile(kLabelFile, answerFile, dos::OpenMode::Output);
    textio::writeTextLine(kLabelFile, run::state().labelValue + "\r");
    textio::writeTextLine(kLabelFile, "\r");
  });
  // Closed also after a failed write, so that the file number is free again.
  applied = step(kOperation, "1", [] { dos::closeFile(kLabelFile); }) && applied;
  applied = step(kOperation, "2", [&answerFile] { outside::runCommand(outside::labelCommand(answerFile)); }) &&
            applied;
  step(kOperation, "3", [&answerFile] { dos::deleteFile(answerFile); });
  return applied;
}

void saveDriveLabel() {
  constexpr std::string_view kOperation = "saveDriveLabel";
  // A dry run's drive label is a stand-in that starts as the drive's own, so
  // its report is always made anew.
  const bool saved = step(kOperation, "1", [] {
    const std::string report = run::savedLabelReport();
    if (!run::state().dryRun && savedReportIsWhole(report)) return;
    outside::runCommand(outside::volumeReportCommand(report));
    // Without a whole report the finish could not give the drive its label
    // back, so the placeholder does not go on.
    if (!savedReportIsWhole(report)) dos::fail(dos::FailureKind::InputPastEndOfFile, report);
  });
  if (!saved) return;
  run::state().labelValue = kPlaceholderLabel;
  applyLabel("zapsave1.vol");
}

void reportSavedDriveLabel() {
  constexpr std::string_view kOperation = "reportSavedDriveLabel";
  constexpr const char* kRealRunReport = "zapsave.vol";
  bool present = false, whole = false;
  step(kOperation, "1", [&present, &whole] {
    present = dos::resolvePath(kRealRunReport).exists;
    whole = present && savedReportIsWhole(kRealRunReport);
  });
  if (!present) return;
  std::string label;
  if (whole) whole = readReportLabel(kRealRunReport, label);
  step(kOperation, "2", [whole, &label] {
    const std::string report = dos::dosPathOf(dos::resolvePath(kRealRunReport));
    if (!whole) {
      run::reportArchive(report, "left by a run cut short while it saved the drive's label; a real run would "
                                 "make it anew");
      return;
    }
    run::reportArchive(report, "left by a run cut short; a real run would keep it and give the drive " +
                                   (label.empty() ? std::string("no label") : "the label " + label) +
                                   " back at its end");
  });
}

void checkArchiveLabel() {
  constexpr std::string_view kOperation = "checkArchiveLabel";
  run::RunState& s = run::state();

  step(kOperation, "1", [] { screen::writeLine("Checking Volume Label for BBS Ads"); });

  s.readLabel.clear();
  step(kOperation, "2", [] { outside::runCommand(outside::volumeReportCommand("zapsave2.vol")); });
  readReportLabel("zapsave2.vol", s.readLabel);
  step(kOperation, "2", [] { dos::deleteFile("zapsave2.vol"); });

  // Every signature is compared, also after a match.
  s.matchFlag = 0;
  const long count = textio::roundToWhole(s.volumeSignatures.count);
  for (long entry = 1; entry <= count; ++entry) {
    step(kOperation, "3", [] { screen::showProgressMark(screen::kMarkBefore); });
    step(kOperation, "3", [&s, entry] {
      if (volumeSignature(entry) == s.readLabel) s.matchFlag = 1;
    });
    step(kOperation, "3", [] { screen::showProgressMark(screen::kMarkAfter); });
  }

  step(kOperation, "4", [] {
    screen::moveCursor(12, 1);
    screen::writeLine(" ");
  });
  step(kOperation, "5", [&s] {
    if (s.matchFlag == 1) {
      s.labelValue = kPlaceholderLabel;
      s.labelWasAdvert = true;
      run::writeLogLine("--> Volume Label " + s.readLabel + " Was an BBS ad !");
    } else {
      s.labelValue = s.readLabel;
    }
  });

  s.readLabel.clear();
  applyLabel("zapsave2.vol");

  step(kOperation, "7", [&s] {
    screen::blankRows(11, 8);
    s.labelValue.clear();
    screen::moveCursor(11, 1);
  });
}

void resetDriveLabel() {
  constexpr std::string_view kOperation = "resetDriveLabel";
  run::RunState& s = run::state();
  step(kOperation, "1", [] { screen::writeLine("Correcting Volume Label on Work Drive"); });
  s.labelValue = kPlaceholderLabel;
  applyLabel("zapsave2.vol");
  step(kOperation, "3", [&s] {
    screen::blankRows(11, 4);
    s.labelValue.clear();
  });
}

void restoreDriveLabel() {
  constexpr std::string_view kOperation = "restoreDriveLabel";
  run::RunState& s = run::state();
  step(kOperation, "1", [] {
    screen::moveCursor(11, 1);
    screen::writeLine("Correcting Volume Label on Work Drive");
  });
  const std::string report = run::savedLabelReport();
  const bool read = readReportLabel(report, s.labelValue);
  // The saved report goes only once its label is back on the drive: a run
  // that ends before, or fails to read or apply it, leaves it for the next run.
  const bool applied = applyLabel("zapsave1.vol");
  if (read && applied) {
    step(kOperation, "2", [&s, &report] {
      if (dos::volumeLabel() == s.labelValue) dos::deleteFile(report);
    });
  }
  step(kOperation, "4", [&s] {
    screen::blankRows(11, 4);
    s.labelValue.clear();
  });
}

}  // namespace repack
