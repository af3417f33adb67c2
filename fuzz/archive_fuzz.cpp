// Arbitrary bytes as an archive: listing and extraction by the built-in
// archivers must end without a crash or a leak, and write nothing outside the
// extraction directory.
#include <cstddef>
#include <cstdint>

#include "dos/drive.h"
#include "dos/files.h"
#include "fuzz_drive.h"
#include "outside/archiver/archiver.h"
#include "outside/command_line.h"
#include "outside/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::fuzzDrive();
  fuzzing::writeDriveFile("FILES/FUZZ.ZIP", data, size);
  static const std::string before = fuzzing::listDrive();

  dos::changeDirectory("\\ZAPSWEEP");
  outside::CommandStreams listing;
  archiver::runArchiver(outside::archiveListingCommand("C:\\FILES", "FUZZ.ZIP"), listing);

  dos::makeDirectory("TEMPDIR");
  dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR");
  outside::CommandStreams extraction;
  archiver::runArchiver(outside::extractCommand("C:\\FILES", "FUZZ.ZIP"), extraction);
  archiver::forgetExtraction();
  dos::changeDirectory("\\ZAPSWEEP");
  fuzzing::removeDriveTree("ZAPSWEEP/TEMPDIR");
  dos::setVolumeLabel("");

  std::string after = fuzzing::listDrive();
  if (after != before) __builtin_trap();
  return 0;
}
