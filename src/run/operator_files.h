// Checks of the operator's own files, each made beside the step that reads
// the file. None of them changes how a file is read: they tell the person who
// started the run, on standard error (run/report.h), where a file will not
// do what its text seems to say. Each reads the file's bytes through the DOS
// layer and raises that layer's failures; each file gets at most one warning.
#pragma once

#include <string>

namespace run {

// The configuration file or a signature list (in the current directory):
// warns when it holds a line feed with no CR before it, which the value rules
// do not take as a line end, so that its lines run together.
void warnAboutLineEnds(const std::string& fileName);

// After the configuration is read: warns about a size limit (values 3 and 5)
// that is not a plain number of bytes, and says what it reads as.
void warnAboutSizeLimits();

// Warns when the comment banner \ZAPSWEEP\zapsweep.ban holds more than a ZIP
// comment can (65,535 bytes before any character 26): every rebuilt archive
// gets it cut.
void warnAboutLongBanner();

// Before the run log is opened: whether its path (configuration value 2)
// names a ZIP archive: a name matching *.ZIP, or a file that holds a ZIP
// archive. Appending the log would damage it, so the run must end; the reason
// has been reported. Otherwise warns when the log lies inside the target
// directory. Raises what opening the log would raise for its path.
bool runLogPathRefused();

}  // namespace run
