#include "inspect/screening.h"

#include <string>

#include "dos/drive.h"
#include "inspect/executable_scan.h"
#include "inspect/member_path.h"
#include "inspect/text_scan.h"
#include "lists/signature_index.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace inspect {
namespace {

bool attributeLetsThrough() { return textio::endsWithChar(run::state().listingFields[7], '-'); }

void zeroByteTest() {
  run::RunState& s = run::state();
  const bool applies =
      run::guardedTest([&s] { return textio::readNumber(s.listingFields[0]) == 0 && attributeLetsThrough(); });
  if (!applies) return;
  s.adFlag = 1;
  run::guarded([] {
    screen::blankRows(11, 1);
    screen::moveCursor(11, 1);
    screen::writeText(run::currentMember());
    screen::writeLine(" was a 0 Byte File !");
  });
  run::guarded([] { run::writeLogLine("-->" + run::currentMember() + " was a 0 Byte File ! "); });
}

// The name signatures are walked in list order up to the first entry equal to
// the member; the walk's outcome and its marks depend only on whether one is.
void nameTest() {
  run::RunState& s = run::state();
  if (!(attributeLetsThrough() && s.adFlag == 0)) return;
  run::guarded([&s] {
    screen::blankRows(12, 1);
    screen::moveCursor(12, 1);
    screen::writeText("  Testing " + run::currentMember() + " found in ");
    screen::writeLine(s.currentArchive);
  });
  run::guarded([&s] {
    showComparisonMarks(lists::entriesToTest(s.nameSignatures));
    if (lists::listHolds(s.nameSignatures, run::currentMember())) s.adFlag = 1;
  });
  run::guarded([] { screen::blankRows(12, 1); });
}

void verdict() {
  run::RunState& s = run::state();
  if (s.adFlag != 1) return;
  run::guarded([] { run::writeLogLine("--> " + run::currentMember() + " was an AD File !"); });
  run::guarded([] { screen::blankRows(12, 1); });
  const bool logged = run::guarded([&s] {
    run::writeLogLine("--> " + run::currentMember() + " was deleted from " + s.currentArchive);
  });
  if (logged) ++s.membersDeletedHere;
  run::guarded([] { dos::deleteFile(memberPath(workDirectoryUpper(), run::currentMember())); });
  s.adFlag = 0;
}

}  // namespace

void showComparisonMarks(std::size_t comparisons) {
  if (comparisons == 0) return;
  screen::showProgressMark(screen::kMarkBefore);
  screen::showProgressMark(screen::kMarkAfter);
}

void announceMemberScan(std::string_view lead) {
  run::RunState& s = run::state();
  // The texts are made in room kept from one member to the next.
  static std::string text;
  run::guarded([&s] {
    text.assign("-> ").append(run::currentMember()).append(" was found in ").append(s.currentArchive);
    run::writeLogLine(text);
  });
  run::guarded([&s, lead] {
    screen::blankRows(12, 1);
    screen::moveCursor(12, 1);
    text.assign(lead).append("Testing ").append(run::currentMember()).append(" found in ");
    screen::writeText(text);
    screen::writeLine(s.currentArchive);
  });
}

void screenMember() {
  zeroByteTest();
  nameTest();
  scanExecutableMember();
  scanTextMember();
  verdict();
}

}  // namespace inspect
