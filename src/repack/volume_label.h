// The volume label guard: the drive's own label saved and restored, an
// advertising label from an archive replaced by the placeholder.
//
// The extractor puts an archive's stored label on the work drive and the
// archiver stores the drive's label in the rebuilt archive, so between the two
// the drive's label is the rebuilt archive's label. Every step goes through the
// error trap on its own and the operation goes on with the next one.
#pragma once

#include <string>

namespace repack {

inline constexpr const char* kPlaceholderLabel = "MISSING_VOL";

// Start-up, work area current: saves the drive's volume report in zapsave.vol
// (a whole report left there by a run that was cut short is kept, since it
// holds the drive's own label) and gives the drive the placeholder label.
void saveDriveLabel();
// After the pruning, TEMPDIR current: reads the drive's label, and when it is
// one of the volume signatures logs it and puts the placeholder on the drive.
void checkArchiveLabel();
// After each archive, work area current: the placeholder label again.
void resetDriveLabel();
// At the finish, work area current: the label saved in zapsave.vol goes back;
// the report is deleted once it has been read and its label applied without
// a failure, and is otherwise kept for the next run's finish.
void restoreDriveLabel();

// A dry run's start-up, work area current: tells on standard error of a
// zapsave.vol that a real run cut short left, and what a real run would do
// with it; changes nothing.
void reportSavedDriveLabel();

// Reads a volume report from the current directory: its second value from the
// 22nd character on goes into `text` (a shorter value fails to be cut and
// stays whole). Returns whether every step went without a failure.
bool readReportLabel(const std::string& reportFile, std::string& text);
// Writes the answer file for the label value (the value and CR, then CR
// alone, each line ended by CR LF), runs "label < F" and deletes the file.
// Returns whether the file was written and the label command run without a
// failure.
bool applyLabel(const std::string& answerFile);

}  // namespace repack
