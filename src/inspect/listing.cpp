#include "inspect/listing.h"

#include <string>

#include "dos/files.h"
#include "inspect/screening.h"
#include "outside/command_line.h"
#include "outside/run_command.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace inspect {
namespace {

constexpr int kListing = run::kListingFile;

bool isSeparatorLine(const std::string& line) { return textio::firstChars(line, 6) == "------"; }

// Characters a to b of a text, positions from 1, into `field`, whose room
// serves the next line; empty when b < a.
void assignCharsFromTo(std::string& field, const std::string& text, std::size_t a, std::size_t b) {
  if (b < a) {
    field.clear();
    return;
  }
  field.assign(text, a - 1, b - a + 1);
}

}  // namespace

void listArchive() {
  const run::RunState& s = run::state();
  outside::runCommand(outside::archiveListingCommand(s.targetDirectory, s.currentArchive));
}

void tokenizeListingLine() {
  run::RunState& s = run::state();
  const std::string& line = s.listingLine;
  const std::size_t length = line.size();
  auto blankAt = [&line, length](std::size_t p) { return p <= length && line[p - 1] == ' '; };
  std::size_t start = 1, position = 1, field = 0, next = 0;
  while (position <= length) {
    if (blankAt(position) && field <= 7) {
      assignCharsFromTo(s.listingFields[field], line, start, position - 1);
      start = position + 1;
      next = field + 1;
    }
    if (!blankAt(position) && field == 8) {
      assignCharsFromTo(s.listingFields[8], line, position, length);
      start = length;
      position = length;
    }
    field = next;
    if (field != 8) {
      while (blankAt(position)) {
        position += 1;
        start = position;
      }
    }
    position += 1;
  }
}

void correctMemberName() {
  run::RunState& s = run::state();
  std::string& name = s.listingFields[8];
  std::size_t scan = name.size();
  std::size_t dot = 0;
  std::size_t componentStart = 1;
  bool stop = false;
  while (scan > 0 && !stop && textio::endsWithChar(s.listingFields[7], '-')) {
    if (name[scan - 1] == '.') dot = scan;
    if (name[scan - 1] == '/') {
      componentStart = scan + 1;
      stop = true;
    }
    scan -= 1;
  }
  if (dot > componentStart + 8) {
    const std::string corrected = textio::firstChars(name, static_cast<double>(componentStart + 7)) + name.substr(dot - 1);
    run::writeLogLine("->" + name + " was corrected to " + corrected);
    name = corrected;
  }
}

void parseListing() {
  run::RunState& s = run::state();
  s.listingLine.clear();
  s.endOfListing = 0;
  bool parsing = run::guarded([] { dos::openFile(kListing, "filelist.zap", dos::OpenMode::Input); });

  // The head: every line up to the first separator line. A listing without
  // one ends the parse at its end, after the trap. A line that cannot be read
  // (longer than a text can be) is passed over, as the read has consumed it.
  while (parsing && !isSeparatorLine(s.listingLine)) {
    if (!run::guarded([&s] { s.listingLine = textio::readValue(kListing); })) parsing = run::moreToRead(kListing);
  }

  while (parsing && run::moreToRead(kListing)) {
    // A line that cannot be read leaves the listing line as it was, and the
    // line before it is parsed and screened again; a read that failed on the
    // host ends the parse.
    if (!run::guarded([&s] { s.listingLine = textio::readValue(kListing); }) && dos::readFailed(kListing)) break;
    if (isSeparatorLine(s.listingLine)) {
      s.endOfListing = 1;
      continue;
    }
    if (s.endOfListing == 1) continue;
    tokenizeListingLine();
    run::guarded([&s] {
      screen::blankRows(11, 1);
      screen::moveCursor(11, 1);
      screen::writeText("->");
      screen::writeLine(s.listingFields[8]);
    });
    run::guarded([] { correctMemberName(); });
    screenMember();
  }
  dos::closeFile(kListing);
}

}  // namespace inspect
