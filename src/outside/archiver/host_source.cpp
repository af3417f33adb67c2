#include "outside/archiver/host_source.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "dos/host.h"

namespace archiver {

namespace {

struct Source {
  std::string path;    // empty: `fd` belongs to the caller
  int fd = -1;
  const unsigned char* bytes = nullptr;  // the caller's: read from here, not from `fd`
  std::uint64_t length = 0;
  std::int64_t mtime = 0;
  std::uint64_t offset = 0;
  // Past `prefix` bytes of the file (or of `bytes`) the reads come from `tail`.
  std::uint64_t prefix = UINT64_MAX;
  std::string tail;
  zip_error_t error{};

  bool ownsDescriptor() const { return !path.empty(); }

  zip_int64_t failWith(int zipError, long result) {
    zip_error_set(&error, zipError, result < 0 ? static_cast<int>(-result) : 0);
    return -1;
  }

  zip_int64_t open() {
    offset = 0;
    if (!ownsDescriptor() || fd >= 0) return 0;
    const int opened = dos::host().openAt(dos::kCurrentDirectory, path, O_RDONLY | O_NOFOLLOW, 0);
    if (opened < 0) return failWith(ZIP_ER_OPEN, opened);
    fd = opened;
    return 0;
  }

  zip_int64_t close() {
    if (!ownsDescriptor() || fd < 0) return 0;
    const int result = dos::host().closeFile(fd);
    fd = -1;
    return result < 0 ? failWith(ZIP_ER_CLOSE, result) : 0;
  }

  zip_int64_t read(void* data, zip_uint64_t n) {
    if (offset >= prefix) {
      const std::uint64_t at = offset - prefix;
      const std::uint64_t got = at < tail.size() ? std::min<std::uint64_t>(n, tail.size() - at) : 0;
      if (got > 0) std::memcpy(data, tail.data() + at, static_cast<std::size_t>(got));
      offset += got;
      return static_cast<zip_int64_t>(got);
    }
    n = std::min<zip_uint64_t>(n, prefix - offset);
    if (bytes != nullptr) {
      const std::uint64_t got = offset < length ? std::min<std::uint64_t>(n, length - offset) : 0;
      if (got > 0) std::memcpy(data, bytes + offset, static_cast<std::size_t>(got));
      offset += got;
      return static_cast<zip_int64_t>(got);
    }
    const ssize_t got = dos::host().readAt(fd, data, n, static_cast<off_t>(offset));
    if (got < 0) return failWith(ZIP_ER_READ, got);
    offset += static_cast<std::uint64_t>(got);
    return got;
  }
};

zip_int64_t callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t command) {
  Source& s = *static_cast<Source*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return s.open();
    case ZIP_SOURCE_READ:
      return s.read(data, len);
    case ZIP_SOURCE_CLOSE:
      return s.close();
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = s.length;
      st->mtime = static_cast<time_t>(s.mtime);
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t offset = zip_source_seek_compute_offset(s.offset, s.length, data, len, &s.error);
      if (offset < 0) return -1;
      s.offset = static_cast<std::uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s.offset);
    case ZIP_SOURCE_FREE:
      s.close();
      zip_error_fini(&s.error);
      delete &s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

zip_source_t* makeSource(Source* source, zip_error_t* error) {
  zip_error_init(&source->error);
  zip_source_t* made = zip_source_function_create(callback, source, error);
  if (made == nullptr) {
    zip_error_fini(&source->error);
    delete source;
  }
  return made;
}

}  // namespace

zip_source_t* descriptorSource(int fd, std::uint64_t length, std::int64_t mtime, zip_error_t* error) {
  Source* source = new Source;
  source->fd = fd;
  source->length = length;
  source->mtime = mtime;
  return makeSource(source, error);
}

zip_source_t* memorySource(const unsigned char* bytes, std::uint64_t length, std::int64_t mtime,
                           zip_error_t* error) {
  Source* source = new Source;
  source->bytes = bytes;
  source->length = length;
  source->mtime = mtime;
  return makeSource(source, error);
}

namespace {

// libzip's read-only view through `source` (made into `failure`), or nullptr
// and why in `error`.
zip_t* openView(zip_source_t* source, zip_error_t& failure, bool checkConsistency, std::string& error) {
  zip_t* zip = nullptr;
  if (source != nullptr) {
    zip = zip_open_from_source(source, ZIP_RDONLY | (checkConsistency ? ZIP_CHECKCONS : 0), &failure);
    if (zip == nullptr) zip_source_free(source);
  }
  if (zip == nullptr) error = zip_error_strerror(&failure);
  zip_error_fini(&failure);
  return zip;
}

}  // namespace

zip_t* openMemoryView(const unsigned char* bytes, std::uint64_t length, std::int64_t mtime, bool checkConsistency,
                      std::string& error) {
  zip_error_t failure;
  zip_error_init(&failure);
  return openView(memorySource(bytes, length, mtime, &failure), failure, checkConsistency, error);
}

zip_t* openDescriptorView(int fd, std::uint64_t length, std::int64_t mtime, bool checkConsistency,
                          std::string& error) {
  zip_error_t failure;
  zip_error_init(&failure);
  return openView(descriptorSource(fd, length, mtime, &failure), failure, checkConsistency, error);
}

zip_source_t* pathSource(const std::string& hostPath, std::uint64_t length, std::int64_t mtime,
                         zip_error_t* error) {
  Source* source = new Source;
  source->path = hostPath;
  source->length = length;
  source->mtime = mtime;
  return makeSource(source, error);
}

zip_source_t* prefixedSource(int fd, const unsigned char* bytes, std::uint64_t prefix, std::string tail,
                             std::int64_t mtime, zip_error_t* error) {
  Source* source = new Source;
  source->fd = fd;
  source->bytes = bytes;
  source->prefix = prefix;
  source->length = prefix + tail.size();
  source->tail = std::move(tail);
  source->mtime = mtime;
  return makeSource(source, error);
}

}  // namespace archiver
