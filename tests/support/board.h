// A work area as a sysop sets one up: zapsweep.cfg, the four signature lists,
// the banner and the house advert, written onto a TempDrive.
#pragma once

#include <string>

#include "support/temp_drive.h"

namespace testing_support {

struct WorkAreaFiles {
  std::string config =
      "C:\\FILES\r\nC:\\ZAPSWEEP\\RUN.LOG\r\n1000\r\nx\r\n500\r\n";
  std::string textSignatures;        // zapsweep.bad
  std::string executableSignatures;  // zapswexe.bad
  std::string nameSignatures;        // zapswfn.bad
  std::string volumeSignatures;      // zapswvol.bad
  std::string banner = "Cleaned by the board\r\n";  // zapsweep.ban
  std::string houseAdvert = "Visit our board\r\n";  // zapsweep.av
};

// Writes the work area's files and makes the target directory FILES.
void writeWorkArea(const TempDrive& drive, const WorkAreaFiles& files = {});

}  // namespace testing_support
