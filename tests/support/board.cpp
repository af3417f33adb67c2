#include "support/board.h"

namespace testing_support {

void writeWorkArea(const TempDrive& drive, const WorkAreaFiles& files) {
  drive.writeFile("ZAPSWEEP/zapsweep.cfg", files.config);
  drive.writeFile("ZAPSWEEP/zapsweep.bad", files.textSignatures);
  drive.writeFile("ZAPSWEEP/zapswexe.bad", files.executableSignatures);
  drive.writeFile("ZAPSWEEP/zapswfn.bad", files.nameSignatures);
  drive.writeFile("ZAPSWEEP/zapswvol.bad", files.volumeSignatures);
  drive.writeFile("ZAPSWEEP/zapsweep.ban", files.banner);
  drive.writeFile("ZAPSWEEP/zapsweep.av", files.houseAdvert);
  drive.makeDirectory("FILES");
}

}  // namespace testing_support
