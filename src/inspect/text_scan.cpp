#include "inspect/text_scan.h"

#include <span>
#include <string>
#include <vector>

#include "dos/files.h"
#include "inspect/member_path.h"
#include "inspect/screening.h"
#include "lists/signature_index.h"
#include "run/error_trap.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace inspect {
namespace {

constexpr int kMember = run::kTextMemberFile;

bool entryTest() {
  return run::guardedTest([] {
    const run::RunState& s = run::state();
    return textio::readNumber(s.listingFields[2]) < textio::readNumber(s.textSizeLimit) &&
           textio::endsWithChar(s.listingFields[7], '-') && s.adFlag == 0;
  });
}

// Both passes open the same member: its path is made by the first opening
// (empty until then) and taken again by the second.
bool openMember(std::string& path) {
  return run::guarded([&path] {
    if (path.empty()) path = memberPath(workDirectoryUpper(), run::currentMember());
    dos::openFile(kMember, path, dos::OpenMode::Input);
  });
}

// First pass: the number of values, up to the 44th. A value that cannot be
// read (longer than a text can be) counts like any other. False when the
// member could not be opened or a read failed on the host.
bool countValues(std::string& path, int& valueCount) {
  valueCount = 0;
  const bool opened = openMember(path);
  bool stop = false;
  while (opened && !stop && run::moreToRead(kMember)) {
    if (!run::guarded([] { textio::skipValue(kMember); }) && dos::readFailed(kMember)) break;
    valueCount += 1;
    if (valueCount > kMaxValues - 1) stop = true;
  }
  const bool ok = opened && !dos::readFailed(kMember);
  dos::closeFile(kMember);
  return ok;
}

// Second pass: the same first values, each cut to 80 characters; a value that
// cannot be read stays empty. The first `valueCount` strings of `values` are
// the values; the others are kept for later members, with their room.
bool storeValues(std::string& path, int valueCount, std::vector<std::string>& values) {
  if (values.size() < static_cast<std::size_t>(valueCount)) values.resize(static_cast<std::size_t>(valueCount));
  for (std::string& value : values) value.clear();
  bool ok = openMember(path);
  for (int index = 0; ok && index < valueCount; ++index) {
    std::string& value = values[static_cast<std::size_t>(index)];
    const bool read = run::guarded([&value] { textio::readValuePrefix(kMember, kValueLength, value); });
    if (!read) value.clear();
    if (!read && dos::readFailed(kMember)) ok = false;
  }
  dos::closeFile(kMember);
  return ok;
}

}  // namespace

void scanTextMember() {
  run::RunState& s = run::state();
  if (!entryTest()) return;
  announceMemberScan("  ");
  int valueCount = 0;
  // Kept from member to member, so that the values' text is not made anew.
  static std::vector<std::string> values;
  std::string path;
  if (countValues(path, valueCount) && storeValues(path, valueCount, values)) {
    // Every signature is compared with every value until the first equal
    // pair; whether there is one depends only on the set of signatures.
    run::guarded([&s, valueCount] {
      const std::size_t signatures = lists::entriesToTest(s.textSignatures);
      showComparisonMarks(signatures * static_cast<std::size_t>(valueCount));
      if (signatures == 0) return;
      if (lists::listHoldsAnyOf(s.textSignatures, std::span(values).first(static_cast<std::size_t>(valueCount))))
        s.adFlag = 1;
    });
  }
  run::guarded([] { screen::blankRows(12, 1); });
}

}  // namespace inspect
