// Arbitrary bytes as an archive listing: the parse must end, with the trap
// taking every failure, and nothing outside the work directory is touched by
// the member names it finds.
#include <cstddef>
#include <cstdint>

#include "dos/drive.h"
#include "dos/files.h"
#include "fuzz_drive.h"
#include "inspect/listing.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzzing::fuzzDrive();
  fuzzing::writeDriveFile("ZAPSWEEP/KEEP.TXT", reinterpret_cast<const std::uint8_t*>("keep"), 4);
  fuzzing::writeDriveFile("FILES/KEEP.ZIP", reinterpret_cast<const std::uint8_t*>("keep"), 4);
  run::RunState& s = run::state();
  s.runLogPath = "NUL.LOG";
  s.executableSizeLimit = "100000";
  s.textSizeLimit = "100000";
  s.currentArchive = "FUZZ.ZIP";
  s.nameSignatures.entries = {"KEEP.TXT", "../KEEP.TXT", "..\\FILES\\KEEP.ZIP"};
  s.nameSignatures.count = 3;
  s.executableSignatures.entries = {"ABCDEFGHIJKLMN"};
  s.executableSignatures.count = 1;
  s.textSignatures.entries = {"advert"};
  s.textSignatures.count = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setUp();
  dos::changeDirectory("\\ZAPSWEEP");
  dos::makeDirectory("TEMPDIR");
  fuzzing::writeDriveFile("ZAPSWEEP/TEMPDIR/A.COM", reinterpret_cast<const std::uint8_t*>("xxABCDEFGHIJKLMNxx"), 18);
  fuzzing::writeDriveFile("ZAPSWEEP/filelist.zap", data, size);
  // A fresh log each time, so that its growth stays bounded.
  dos::closeFile(run::kRunLogFile);
  dos::openFile(run::kRunLogFile, "NUL.LOG", dos::OpenMode::Output);
  run::armErrorTrap();
  screen::clearScreen();
  run::guarded([] { inspect::parseListing(); });
  run::disarmErrorTrap();
  dos::closeAllFiles();
  fuzzing::removeDriveTree("ZAPSWEEP/TEMPDIR");
  if (!dos::resolvePath("\\ZAPSWEEP\\KEEP.TXT").exists || !dos::resolvePath("\\FILES\\KEEP.ZIP").exists) {
    __builtin_trap();
  }
  return 0;
}
