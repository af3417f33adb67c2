#include "outside/archiver/opened_archive.h"

#include <fcntl.h>

#include <array>
#include <cstring>

#include "outside/archiver/archiver_error.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/host_source.h"
#include "outside/archiver/zip_records.h"

namespace archiver {

std::string zipErrorText(zip_t* zip) { return zip_error_strerror(zip_get_error(zip)); }

OpenedArchive::OpenedArchive(const std::string& hostPath, Consistency consistency, bool openView) {
  // Only a regular file is an archive. The open neither follows a link nor
  // waits for the writer of a FIFO or a device; what it opened is then looked
  // at through the descriptor itself, so that nothing can be put under the
  // name in between. O_NONBLOCK means nothing to the reads of a regular file,
  // so it stays set.
  fd_ = HostFd(static_cast<int>(checked(
      dos::host().openAt(dos::kCurrentDirectory, hostPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0), "cannot open")));
  readOpened(consistency, openView);
}

OpenedArchive::OpenedArchive(int borrowedFd, Consistency consistency, bool openView)
    : fd_(borrowedFd), borrowed_(true) {
  try {
    readOpened(consistency, openView);
  } catch (...) {
    // The descriptor is the caller's to close.
    fd_.release();
    throw;
  }
}

void OpenedArchive::readOpened(Consistency consistency, bool openView) {
  dos::HostStat st;
  checked(dos::host().statFile(fd_.get(), st), "cannot examine");
  if (!st.isRegular) raise("not a regular file");
  identity_ = identityOf(st);
  mtime_ = st.mtime;
  // Too short to hold an end record, the file is no archive: our reading of
  // the directory says so before anything is read.
  constexpr std::uint64_t kEndRecordLength = 22;
  if (st.size >= kEndRecordLength && st.size <= kWholeReadLimit) {
    bytes_ = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(st.size));
    readFully(fd_.get(), 0, bytes_.get(), static_cast<std::size_t>(st.size));
    whole_ = true;
  }
  directory_ = readZipDirectory(fd_.get(), st.size, whole_ ? bytes_.get() : nullptr);
  consistencyChecked_ = consistency == Consistency::Checked;
  if (openView) openZip(consistency);
}

std::unique_ptr<OpenedArchive> OpenedArchive::open(const std::string& hostPath, const dos::HostStat& seen,
                                                   Consistency consistency) {
  std::shared_ptr<const PreparedArchive> prepared;
  if (seen.isRegular) prepared = preparedArchive(hostPath, identityOf(seen));
  if (prepared) {
    PreparedArchive::Kept kept = prepared->takeKept();
    if (kept.fd >= 0)
      return std::unique_ptr<OpenedArchive>(new OpenedArchive(std::move(prepared), std::move(kept), consistency));
  }
  auto opened = std::make_unique<OpenedArchive>(hostPath, consistency);
  // What the helpers made serves only the very file opened here.
  if (prepared && sameFile(prepared->identity, opened->identity())) opened->prepared_ = std::move(prepared);
  return opened;
}

OpenedArchive::OpenedArchive(std::shared_ptr<const PreparedArchive> prepared, PreparedArchive::Kept kept,
                             Consistency consistency)
    : fd_(kept.fd),
      bytes_(std::move(kept.bytes)),
      viewOpened_(kept.viewOpened),
      openedView_(std::move(kept.checkedView)),
      openedViewError_(std::move(kept.checkedViewError)),
      prepared_(std::move(prepared)) {
  // The helper looked at the file through this descriptor, and the run found
  // the same file, unchanged, under its name since.
  identity_ = prepared_->identity;
  mtime_ = identity_.mtimeSeconds;
  whole_ = bytes_ != nullptr;
  // The helper read the directory of these very bytes, as this would.
  if (kept.directoryRead && whole_) directory_ = std::move(kept.directory);
  else directory_ = readZipDirectory(fd_.get(), identity_.size, whole_ ? bytes_.get() : nullptr);
  consistencyChecked_ = consistency == Consistency::Checked;
  openZip(consistency);
  // A view the openings did not take goes now.
  viewOpened_ = false;
  openedView_.reset();
}

const ZipDirectory& OpenedArchive::directory() const {
  if (!entriesHeld_) {
    directory_ = readZipDirectory(fd_.get(), directory_.fileSize, whole_ ? bytes_.get() : nullptr);
    entriesHeld_ = true;
  }
  return directory_;
}

void OpenedArchive::releaseEntries() {
  releaseZip();
  std::vector<ZipEntry>().swap(directory_.entries);
  entriesHeld_ = false;
}

zip_t* OpenedArchive::zip() const {
  if (zip_ == nullptr) openZip(consistencyChecked_);
  return zip_;
}

void OpenedArchive::checkConsistencyAlone() {
  std::vector<std::string> names;
  names.reserve(directory_.entries.size());
  for (ZipEntry& entry : directory_.entries) names.push_back(std::move(entry.name));
  std::vector<ZipEntry>().swap(directory_.entries);
  entriesHeld_ = false;
  openZip(true, &names);
}

void OpenedArchive::releaseZip() {
  for (zip_t** view : {&window_, &zip_}) {
    if (*view != nullptr) zip_discard(*view);
    *view = nullptr;
  }
}

zip_t* OpenedArchive::zipFor(std::size_t index, std::size_t& inView) const {
  if (zip_ != nullptr) {
    inView = index;
    return zip_;
  }
  const std::size_t start = index - index % kWindowEntries;
  if (window_ == nullptr || windowStart_ != start) {
    if (window_ != nullptr) zip_discard(window_);
    window_ = nullptr;
    std::vector<std::size_t> entries;
    for (std::size_t i = start; i < directory().entries.size() && i < start + kWindowEntries; ++i) entries.push_back(i);
    window_ = viewOf(entries);
    windowStart_ = start;
  }
  inView = index - start;
  return window_;
}

zip_t* OpenedArchive::viewOf(const std::vector<std::size_t>& entries) const {
  const std::uint64_t start = directory().centralDirectoryOffset;
  if (start >= 0xffffffffu || entries.size() >= 0xffff) raise("too large for a partial view");
  // The central records, those that follow one another in the file read in
  // one piece.
  std::string tail;
  for (std::size_t k = 0; k < entries.size();) {
    const ZipEntry& first = directory().entries[entries[k]];
    std::uint64_t end = first.centralOffset + first.centralLength;
    std::size_t next = k + 1;
    while (next < entries.size() && directory().entries[entries[next]].centralOffset == end)
      end += directory().entries[entries[next++]].centralLength;
    const std::size_t at = tail.size();
    tail.resize(at + static_cast<std::size_t>(end - first.centralOffset));
    auto* into = reinterpret_cast<unsigned char*>(tail.data() + at);
    if (whole_)
      std::memcpy(into, bytes_.get() + first.centralOffset, tail.size() - at);
    else
      readFully(fd_.get(), first.centralOffset, into, tail.size() - at);
    k = next;
  }
  unsigned char end[kEndLength] = {};
  put32(end, kEndSignature);
  put16(end + 8, static_cast<std::uint16_t>(entries.size()));
  put16(end + 10, static_cast<std::uint16_t>(entries.size()));
  put32(end + 12, static_cast<std::uint32_t>(tail.size()));
  put32(end + 16, static_cast<std::uint32_t>(start));
  tail.append(reinterpret_cast<const char*>(end), kEndLength);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      prefixedSource(fd_.get(), whole_ ? bytes_.get() : nullptr, start, std::move(tail), mtime_, &error);
  zip_t* view = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (view == nullptr) {
    if (source != nullptr) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    raise(text);
  }
  zip_error_fini(&error);
  return view;
}

void OpenedArchive::openZip(bool checkConsistency, const std::vector<std::string>* names) const {
  if (zip_ != nullptr) {
    zip_discard(zip_);
    zip_ = nullptr;
  }
  consistencyChecked_ = false;
  // libzip reads through a source of ours: the bytes held, or offsets of the
  // same descriptor, which follows the file wherever it is renamed.
  zip_t* zip = nullptr;
  std::string text;
  if (whole_ && checkConsistency && viewOpened_) {
    // What a helper opened of these very bytes, as this would open it.
    viewOpened_ = false;
    zip = openedView_.release();
    text = std::move(openedViewError_);
  } else if (whole_) {
    zip = openMemoryView(bytes_.get(), directory_.fileSize, mtime_, checkConsistency, text);
  } else {
    zip = openDescriptorView(fd_.get(), directory_.fileSize, mtime_, checkConsistency, text);
  }
  if (zip == nullptr) raise(text);
  const std::vector<ZipEntry>* entries = names == nullptr ? &directory().entries : nullptr;
  const std::size_t expected = entries != nullptr ? entries->size() : names->size();
  zip_int64_t count = zip_get_num_entries(zip, 0);
  bool agree = count >= 0 && static_cast<std::uint64_t>(count) == expected;
  for (std::size_t i = 0; agree && i < expected; ++i) {
    const char* name = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
    agree = name != nullptr && (entries != nullptr ? (*entries)[i].name : (*names)[i]) == name;
  }
  if (!agree) {
    zip_discard(zip);
    raise("damaged central directory");
  }
  int commentLength = 0;
  const char* comment = zip_get_archive_comment(zip, &commentLength, ZIP_FL_ENC_RAW);
  comment_.assign(comment != nullptr && commentLength > 0 ? comment : "",
                  comment != nullptr && commentLength > 0 ? static_cast<std::size_t>(commentLength) : 0);
  zip_ = zip;
  consistencyChecked_ = checkConsistency;
}

void OpenedArchive::openZip(Consistency consistency) const {
  if (consistency != Consistency::CheckedWhereItHolds) {
    openZip(consistency == Consistency::Checked);
    return;
  }
  // An archive that fails the check is opened without it; the check's
  // refusal is then the extraction's to make (checkConsistency()).
  try {
    openZip(true);
  } catch (const ArchiverError&) {
    openZip(false);
  }
}

void OpenedArchive::checkConsistency() {
  if (!consistencyChecked_) openZip(true);
}

namespace {

// An archive's memory that the helpers made: let go of by a helper, libzip's
// views first (their sources read the bytes, but never when they go).
struct Leftovers {
  std::array<zip_t*, 2> views{};
  std::unique_ptr<unsigned char[]> bytes;
  std::shared_ptr<const PreparedArchive> prepared;
  std::vector<ZipEntry> entries;
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    for (zip_t* view : views)
      if (view != nullptr) zip_discard(view);
  }
};

}  // namespace

OpenedArchive::~OpenedArchive() {
  if (prepared_) {
    auto leftovers = std::make_shared<Leftovers>();
    leftovers->views = {window_, zip_};
    window_ = nullptr;
    zip_ = nullptr;
    leftovers->bytes = std::move(bytes_);
    leftovers->prepared = std::move(prepared_);
    leftovers->entries = std::move(directory_.entries);
    letHelpersRelease(std::move(leftovers));
  }
  // libzip's sources read through the descriptor or the bytes: they go first.
  releaseZip();
  if (borrowed_)
    fd_.release();
  else if (replaced_ && fd_.valid())
    closeReplacedArchive(std::move(fd_), identity_);
}

}  // namespace archiver
