#include "outside/archiver/opened_archive.h"

#include <fcntl.h>

#include "outside/archiver/archiver_error.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/host_source.h"

namespace archiver {

std::string zipErrorText(zip_t* zip) { return zip_error_strerror(zip_get_error(zip)); }

OpenedArchive::OpenedArchive(const std::string& hostPath, bool checkConsistency) {
  // Only a regular file is an archive. The open neither follows a link nor
  // waits for the writer of a FIFO or a device; what it opened is then looked
  // at through the descriptor itself, so that nothing can be put under the
  // name in between. O_NONBLOCK means nothing to the reads of a regular file,
  // so it stays set.
  dos::Host& host = dos::host();
  fd_ = HostFd(static_cast<int>(
      checked(host.openAt(dos::kCurrentDirectory, hostPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0), "cannot open")));
  dos::HostStat st;
  checked(host.statFile(fd_.get(), st), "cannot examine");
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
  openZip(checkConsistency);
}

zip_t* OpenedArchive::zip() const {
  if (zip_ == nullptr) openZip(consistencyChecked_);
  return zip_;
}

void OpenedArchive::releaseZip() {
  if (zip_ == nullptr) return;
  zip_discard(zip_);
  zip_ = nullptr;
}

void OpenedArchive::openZip(bool checkConsistency) const {
  if (zip_ != nullptr) {
    zip_discard(zip_);
    zip_ = nullptr;
  }
  consistencyChecked_ = false;
  // libzip reads through a source of ours: the bytes held, or offsets of the
  // same descriptor, which follows the file wherever it is renamed.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = whole_ ? memorySource(bytes_.get(), directory_.fileSize, mtime_, &error)
                                : descriptorSource(fd_.get(), directory_.fileSize, mtime_, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    raise(text);
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | (checkConsistency ? ZIP_CHECKCONS : 0), &error);
  if (zip == nullptr) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    raise(text);
  }
  zip_error_fini(&error);
  zip_int64_t count = zip_get_num_entries(zip, 0);
  bool agree = count >= 0 && static_cast<std::uint64_t>(count) == directory_.entries.size();
  for (std::size_t i = 0; agree && i < directory_.entries.size(); ++i) {
    const char* name = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
    agree = name != nullptr && directory_.entries[i].name == name;
  }
  if (!agree) {
    zip_discard(zip);
    raise("damaged central directory");
  }
  zip_ = zip;
  consistencyChecked_ = checkConsistency;
}

void OpenedArchive::checkConsistency() {
  if (!consistencyChecked_) openZip(true);
}

OpenedArchive::~OpenedArchive() {
  // libzip's source reads through the descriptor or the bytes: it goes first.
  if (zip_ != nullptr) zip_discard(zip_);
}

}  // namespace archiver
