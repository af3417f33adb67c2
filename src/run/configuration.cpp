#include "run/configuration.h"

#include "dos/files.h"
#include "run/operator_files.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace run {

void readConfiguration() {
  RunState& s = state();
  screen::writeLine("Reading ZAPSWEEP.CFG file........");
  warnAboutLineEnds("zapsweep.cfg");
  dos::openFile(kArchiveListFile, "zapsweep.cfg", dos::OpenMode::Input);
  // Five fixed reads, no end test between them; value 4 is read and kept.
  s.targetDirectory = textio::readValue(kArchiveListFile);
  s.runLogPath = textio::readValue(kArchiveListFile);
  s.executableSizeLimit = textio::readValue(kArchiveListFile);
  s.unusedValue = textio::readValue(kArchiveListFile);
  s.textSizeLimit = textio::readValue(kArchiveListFile);
  dos::closeFile(kArchiveListFile);
  warnAboutSizeLimits();
}

}  // namespace run
