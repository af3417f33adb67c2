#include "lists/signature_lists.h"

#include <new>
#include <string>
#include <utility>

#include "dos/failure.h"
#include "dos/files.h"
#include "lists/signature_index.h"
#include "run/error_trap.h"
#include "run/operator_files.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace lists {
namespace {

struct ListFile {
  const char* fileName;
  run::SignatureList run::RunState::*list;
  int panelRow;
  bool cutToTextLength;
};

constexpr ListFile kListFiles[] = {
    {"zapsweep.bad", &run::RunState::textSignatures, 3, true},
    {"zapswexe.bad", &run::RunState::executableSignatures, 4, false},
    {"zapswfn.bad", &run::RunState::nameSignatures, 5, false},
    {"zapswvol.bad", &run::RunState::volumeSignatures, 6, false},
};

constexpr int kListFile = run::kArchiveListFile;

// Opens the list file; false (after the trap) when it cannot be opened.
bool openListFile(const ListFile& file) {
  return run::guarded([&file] { dos::openFile(kListFile, file.fileName, dos::OpenMode::Input); });
}

// Steps 1 to 4 of one list: count the values, size the list, fill it. A file
// that fails to open or to read ends the loading of its list with the entries
// read until then.
void loadList(const ListFile& file) {
  run::SignatureList& list = run::state().*file.list;
  list.count = 0;
  float entryNumber = 0;

  bool complete = openListFile(file);
  while (complete && run::moreToRead(kListFile)) {
    if (!run::guarded([] { textio::readValue(kListFile); })) complete = false;
    else list.count += 1;
  }
  if (dos::readFailed(kListFile)) complete = false;
  dos::closeFile(kListFile);
  // Once per file, after the pass that read all of it.
  if (complete) run::guarded([&file] { run::warnAboutLineEnds(file.fileName); });

  list.entries.clear();
  if (complete) {
    complete = run::guarded([&list] {
      try {
        list.entries.assign(static_cast<std::size_t>(list.count), std::string());
      } catch (const std::bad_alloc&) {
        dos::fail(dos::FailureKind::OutOfMemory, "signature list too large");
      }
    });
  }
  if (complete) complete = openListFile(file);
  while (complete && run::moreToRead(kListFile)) {
    complete = run::guarded([&] {
      // A file that grew since it was counted has more values than entries.
      if (entryNumber + 1 > list.count) dos::fail(dos::FailureKind::SubscriptOutOfRange, file.fileName);
      std::string entry = textio::readValue(kListFile);
      if (file.cutToTextLength && entry.size() > kTextSignatureLength) entry.resize(kTextSignatureLength);
      if (entry.size() < 2) entry = kNeverMatch;
      entryNumber += 1;
      list.entries[static_cast<std::size_t>(entryNumber) - 1] = std::move(entry);
    });
  }
  dos::closeFile(kListFile);

  // Only filled entries are kept: an entry never read must not take part in
  // a test as an empty text.
  list.entries.resize(static_cast<std::size_t>(entryNumber));
  list.count = entryNumber;
}

}  // namespace

void loadSignatureLists() {
  for (const ListFile& file : kListFiles) {
    loadList(file);
    run::guarded([&file] {
      screen::moveCursor(file.panelRow, 73);
      screen::writeCountLine((run::state().*file.list).count);
    });
  }
  indexSignatureLists();
}

}  // namespace lists
