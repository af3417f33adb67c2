#include "outside/archiver/opened_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "outside/archiver/archiver_error.h"

namespace archiver {

std::string zipErrorText(zip_t* zip) { return zip_error_strerror(zip_get_error(zip)); }

OpenedArchive::OpenedArchive(const std::string& hostPath, bool checkConsistency) {
  // Only a regular file is an archive. The open neither follows a link nor
  // waits for the writer of a FIFO or a device; what it opened is then looked
  // at through the descriptor itself, so that nothing can be put under the
  // name in between.
  fd_ = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) raise(std::string("cannot open: ") + std::strerror(errno));
  try {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) raise(std::string("cannot examine: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) raise("not a regular file");
    identity_ = identityOf(st);
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0)
      raise(std::string("cannot open: ") + std::strerror(errno));
    directory_ = readZipDirectory(fd_);
    // libzip reads through a stream of its own on a duplicate of our
    // descriptor, so that both follow the file wherever it is renamed.
    int libzipFd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (libzipFd < 0) raise(std::string("cannot open: ") + std::strerror(errno));
    FILE* stream = ::fdopen(libzipFd, "rb");
    if (stream == nullptr) {
      ::close(libzipFd);
      raise(std::string("cannot open: ") + std::strerror(errno));
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
    if (source == nullptr) {
      std::fclose(stream);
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
    ::close(fd_);
    throw;
  }
}

OpenedArchive::~OpenedArchive() {
  if (zip_ != nullptr) zip_discard(zip_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace archiver
