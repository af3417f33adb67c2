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
  // name in between.
  dos::Host& host = dos::host();
  fd_ = HostFd(static_cast<int>(
      checked(host.openAt(dos::kCurrentDirectory, hostPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0), "cannot open")));
  try {
    dos::HostStat st;
    checked(host.statFile(fd_.get(), st), "cannot examine");
    if (!st.isRegular) raise("not a regular file");
    identity_ = identityOf(st);
    checked(host.setBlocking(fd_.get()), "cannot open");
    directory_ = readZipDirectory(fd_.get());
    // libzip reads through a source of ours at offsets of the same
    // descriptor, which follows the file wherever it is renamed.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = descriptorSource(fd_.get(), directory_.fileSize, st.mtime, &error);
    if (source == nullptr) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      raise(text);
    }
    zip_ =
        zip_open_from_source(source, ZIP_RDONLY | (checkConsistency ? ZIP_CHECKCONS : 0), &error);
    if (zip_ == nullptr) {
      zip_source_free(source);
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      raise(text);
    }
    zip_error_fini(&error);
    zip_int64_t count = zip_get_num_entries(zip_, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != directory_.entries.size())
      raise("damaged central directory");
    for (std::size_t i = 0; i < directory_.entries.size(); ++i) {
      const char* name = zip_get_name(zip_, i, ZIP_FL_ENC_RAW);
      if (name == nullptr || directory_.entries[i].name != name) raise("damaged central directory");
    }
  } catch (const ArchiverError&) {
    if (zip_ != nullptr) zip_discard(zip_);
    throw;
  }
}

OpenedArchive::~OpenedArchive() {
  // libzip's source reads through the descriptor: it goes first.
  if (zip_ != nullptr) zip_discard(zip_);
}

}  // namespace archiver
