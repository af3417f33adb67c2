// Arbitrary bytes as a text file: reading it value by value must end, every
// value keeps to the text limit, and every value reads as a number or fails
// with one of the failure kinds.
#include <cstddef>
#include <cstdint>

#include "dos/failure.h"
#include "dos/files.h"
#include "fuzz_drive.h"
#include "textio/values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::writeDriveFile("ZAPSWEEP/VALUES.TXT", data, size);
  dos::openFile(1, "\\ZAPSWEEP\\VALUES.TXT", dos::OpenMode::Input);
  std::size_t values = 0;
  while (!textio::atEnd(1)) {
    try {
      std::string value = textio::readValue(1);
      if (value.size() > textio::kMaxTextLength) __builtin_trap();
      textio::readNumber(value);
    } catch (const dos::Failure&) {
    }
    // Every value consumes at least one byte.
    if (++values > size + 1) __builtin_trap();
  }
  dos::closeFile(1);
  try {
    textio::readNumber(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const dos::Failure&) {
  }
  return 0;
}
