#include "inspect/executable_scan.h"

#include <cstring>
#include <memory>
#include <string>

#include "dos/files.h"
#include "inspect/member_path.h"
#include "inspect/screening.h"
#include "lists/signature_index.h"
#include "run/error_trap.h"
#include "run/state.h"
#include "screen/console.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace inspect {
namespace {

constexpr int kMember = run::kExecutableMemberFile;
constexpr std::size_t kWindow = lists::WindowTable::kWindowLength;
constexpr std::size_t kChunk = kReadChunk;

// 2^24: the first whole number after which adding 1 to a float changes nothing.
constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << 24;
// Counts below this are written in full; their width never falls as they rise.
constexpr std::uint64_t kExponentForm = 10000000;
constexpr std::size_t kWidestCount = 14;

bool entryTest() {
  return run::guardedTest([] {
    const run::RunState& s = run::state();
    const std::string ending = textio::lastChars(run::currentMember(), 3);
    return (ending == "EXE" || ending == "COM") &&
           textio::readNumber(s.listingFields[0]) < textio::readNumber(s.executableSizeLimit) && s.adFlag == 0;
  });
}

std::size_t countWidth(std::uint64_t steps) { return screen::countText(byteCounterValue(steps)).size(); }

void writeByteCounter(std::uint64_t steps) {
  screen::moveCursor(12, 1);
  screen::writeCountLine(byteCounterValue(steps));
}

}  // namespace

ReadSteps readExecutableMember(const run::SignatureList& signatures) {
  const lists::WindowTable& table = lists::windowTableOf(signatures);
  // Left uninitialised: a small member touches only the first page of it.
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk + kWindow);
  std::size_t held = 0;     // the last bytes of the previous chunk, at most 13
  std::uint64_t read = 0;   // bytes of the member read so far
  std::uint64_t shown = 0;  // steps shown on the counter
  for (;;) {
    std::size_t got = 0;
    const bool ok = run::guarded(
        [&] { got = dos::readBytes(kMember, reinterpret_cast<char*>(buffer.get() + held), kChunk); });
    if (!ok || dos::readFailed(kMember)) return {shown, false};
    if (got == 0) {
      // The step that finds the member exhausted compares the last window.
      showByteCounter(shown, read + 1);
      return {read + 1, false};
    }
    const std::size_t length = held + got;
    const std::size_t match = table.firstMatch(buffer.get(), length);
    if (match != lists::WindowTable::kNoMatch) {
      // The window ending at byte e of the member is compared at step e + 1.
      const std::uint64_t lastByte = read - held + match + kWindow;
      showByteCounter(shown, lastByte + 1);
      return {lastByte + 1, true};
    }
    read += got;
    showByteCounter(shown, read);
    shown = read;
    const std::size_t keep = length < kWindow - 1 ? length : kWindow - 1;
    std::memmove(buffer.get(), buffer.get() + length - keep, keep);
    held = keep;
  }
}

float byteCounterValue(std::uint64_t steps) {
  return static_cast<float>(steps < kCounterLimit ? steps : kCounterLimit);
}

// Each step writes its count from column 1 of row 12 and ends the line, so
// row 12 holds, column by column, the latest count wide enough to reach it.
// Writing only the last step and, going back from it, each earlier step
// wider than every step after it leaves row 12 as all the steps do, and each
// write covers the steps skipped before it, so every state passed through is
// one the steps pass through too. Counts below ten million only grow wider,
// and no count is wider than 14 columns, so the walk back is short.
void showByteCounter(std::uint64_t shownSteps, std::uint64_t steps) {
  if (steps <= shownSteps) return;
  std::uint64_t writes[kWidestCount + 1];
  std::size_t writeCount = 0;
  writes[writeCount++] = steps;
  std::size_t width = countWidth(steps);
  for (std::uint64_t k = steps - 1; k > shownSteps && width < kWidestCount; --k) {
    const std::size_t w = countWidth(k);
    if (w > width) {
      writes[writeCount++] = k;
      width = w;
    }
    if (k < kExponentForm) break;
  }
  while (writeCount > 0) writeByteCounter(writes[--writeCount]);
}

void scanExecutableMember() {
  run::RunState& s = run::state();
  if (!entryTest()) return;
  announceMemberScan("         ");
  const bool opened = run::guarded([] {
    dos::openFile(kMember, memberPath(workDirectoryLower(), run::currentMember()), dos::OpenMode::Binary);
  });
  if (opened) {
    run::guarded([&s] {
      if (readExecutableMember(s.executableSignatures).matched) s.adFlag = 1;
    });
  }
  run::guarded([] { dos::closeFile(kMember); });
  run::guarded([] { screen::blankRows(12, 1); });
}

}  // namespace inspect
