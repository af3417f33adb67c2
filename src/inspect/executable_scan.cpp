#include "inspect/executable_scan.h"

#include <cstring>
#include <string>
#include <vector>

#include "dos/files.h"
#include "inspect/member_path.h"
#include "lists/signature_index.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/console.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace inspect {
namespace {

constexpr int kMember = run::kExecutableMemberFile;
constexpr std::size_t kWindow = lists::WindowTable::kWindowLength;
constexpr std::size_t kChunk = std::size_t{1} << 20;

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

// The read steps over the open member: returns the number of steps made and
// sets `matched` when a window equalled a signature. The counter is shown
// after every chunk; a read that fails ends the steps after the trap.
std::uint64_t readSteps(const lists::WindowTable& table, bool& matched) {
  std::vector<unsigned char> buffer(kChunk + kWindow);
  std::size_t held = 0;     // the last bytes of the previous chunk, at most 13
  std::uint64_t read = 0;   // bytes of the member read so far
  std::uint64_t shown = 0;  // steps shown on the counter
  matched = false;
  for (;;) {
    std::size_t got = 0;
    const bool ok = run::guarded(
        [&] { got = dos::readBytes(kMember, reinterpret_cast<char*>(buffer.data() + held), kChunk); });
    if (!ok || dos::readFailed(kMember)) return shown;
    if (got == 0) {
      // The step that finds the member exhausted compares the last window.
      showByteCounter(shown, read + 1);
      return read + 1;
    }
    const std::size_t length = held + got;
    const std::size_t match = table.firstMatch(buffer.data(), length);
    if (match != lists::WindowTable::kNoMatch) {
      // The window ending at byte e of the member is compared at step e + 1.
      const std::uint64_t lastByte = read - held + match + kWindow;
      matched = true;
      showByteCounter(shown, lastByte + 1);
      return lastByte + 1;
    }
    read += got;
    showByteCounter(shown, read);
    shown = read;
    const std::size_t keep = length < kWindow - 1 ? length : kWindow - 1;
    std::memmove(buffer.data(), buffer.data() + length - keep, keep);
    held = keep;
  }
}

}  // namespace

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
  run::guarded([&s] { run::writeLogLine("-> " + run::currentMember() + " was found in " + s.currentArchive); });
  run::guarded([&s] {
    screen::blankRows(12, 1);
    screen::moveCursor(12, 1);
    screen::writeText("         Testing " + run::currentMember() + " found in ");
    screen::writeLine(s.currentArchive);
  });
  const bool opened = run::guarded([] {
    dos::openFile(kMember, memberPath(kWorkDirectoryLower, run::currentMember()), dos::OpenMode::Binary);
  });
  if (opened) {
    bool matched = false;
    run::guarded([&] { readSteps(lists::windowTableOf(s.executableSignatures), matched); });
    if (matched) s.adFlag = 1;
  }
  run::guarded([] { dos::closeFile(kMember); });
  run::guarded([] { screen::blankRows(12, 1); });
}

}  // namespace inspect
