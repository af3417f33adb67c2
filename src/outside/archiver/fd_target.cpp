#include "outside/archiver/fd_target.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "dos/host.h"

namespace archiver {

namespace {

// An archive of the usual few hundred KB goes to its file in one write.
constexpr std::size_t kWriteBuffer = 1 << 20;

struct Target {
  int fd = -1;
  // Where the archive starts in the file: every offset below is from here.
  zip_uint64_t base = 0;
  zip_error_t error{};
  zip_uint64_t readOffset = 0;
  // The write position and the file's length as libzip sees them, with the
  // buffered bytes counted.
  zip_uint64_t writeOffset = 0;
  zip_uint64_t length = 0;
  std::vector<char> pending;     // bytes not yet in the file
  zip_uint64_t pendingStart = 0; // where they go

  long hostError = 0;  // the last failing host result

  zip_int64_t failWith(int zipError) {
    zip_error_set(&error, zipError, hostError < 0 ? static_cast<int>(-hostError) : 0);
    return -1;
  }
  bool succeeded(long result) {
    if (result < 0) hostError = result;
    return result >= 0;
  }

  bool flush() {
    if (!succeeded(dos::writeAll(fd, pending.data(), pending.size(), static_cast<off_t>(base + pendingStart)))) return false;
    pending.clear();
    return true;
  }

  // Bytes that land on the buffered ones or just after them join them: a
  // local header written again once its member's data are known goes into
  // the buffer, not into a write of its own.
  zip_int64_t write(const void* data, zip_uint64_t n) {
    const zip_uint64_t pendingEnd = pendingStart + pending.size();
    if (!pending.empty() && (writeOffset < pendingStart || writeOffset > pendingEnd) && !flush())
      return failWith(ZIP_ER_WRITE);
    if (pending.empty()) pendingStart = writeOffset;
    const char* bytes = static_cast<const char*>(data);
    const zip_uint64_t at = writeOffset - pendingStart;
    const zip_uint64_t over = std::min<zip_uint64_t>(n, pending.size() - at);
    std::copy(bytes, bytes + over, pending.begin() + static_cast<std::ptrdiff_t>(at));
    pending.insert(pending.end(), bytes + over, bytes + n);
    writeOffset += n;
    if (writeOffset > length) length = writeOffset;
    if (pending.size() >= kWriteBuffer && !flush()) return failWith(ZIP_ER_WRITE);
    return static_cast<zip_int64_t>(n);
  }

  zip_int64_t read(void* data, zip_uint64_t n) {
    if (!flush()) return failWith(ZIP_ER_WRITE);
    const ssize_t got = dos::host().readAt(fd, data, n, static_cast<off_t>(base + readOffset));
    if (!succeeded(got)) return failWith(ZIP_ER_READ);
    readOffset += static_cast<zip_uint64_t>(got);
    return got;
  }

  zip_int64_t truncate() {
    pending.clear();
    if (!succeeded(dos::host().truncateFile(fd, static_cast<off_t>(base)))) return failWith(ZIP_ER_WRITE);
    writeOffset = length = 0;
    return 0;
  }
};

zip_int64_t callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t command) {
  Target& t = *static_cast<Target*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      t.readOffset = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return t.read(data, len);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &t.error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = t.length;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&t.error, data, len);
    case ZIP_SOURCE_SEEK: {
      zip_int64_t offset = zip_source_seek_compute_offset(t.readOffset, t.length, data, len, &t.error);
      if (offset < 0) return -1;
      t.readOffset = static_cast<zip_uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(t.readOffset);
    case ZIP_SOURCE_BEGIN_WRITE:
      return t.truncate();
    case ZIP_SOURCE_WRITE:
      return t.write(data, len);
    case ZIP_SOURCE_SEEK_WRITE: {
      zip_int64_t offset = zip_source_seek_compute_offset(t.writeOffset, t.length, data, len, &t.error);
      if (offset < 0) return -1;
      t.writeOffset = static_cast<zip_uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(t.writeOffset);
    case ZIP_SOURCE_COMMIT_WRITE:
      if (!t.flush()) return t.failWith(ZIP_ER_WRITE);
      if (!t.succeeded(dos::host().truncateFile(t.fd, static_cast<off_t>(t.base + t.length))))
        return t.failWith(ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      return t.truncate();
    case ZIP_SOURCE_FREE:
      zip_error_fini(&t.error);
      delete &t;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
          ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
          ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
    default:
      zip_error_set(&t.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* descriptorTarget(int fd, zip_error_t* error, std::uint64_t base) {
  dos::HostStat st;
  if (const int r = dos::host().statFile(fd, st); r < 0) {
    zip_error_set(error, ZIP_ER_OPEN, -r);
    return nullptr;
  }
  Target* target = new Target;
  target->fd = fd;
  target->base = base;
  target->length = st.size > base ? st.size - base : 0;
  zip_error_init(&target->error);
  zip_source_t* source = zip_source_function_create(callback, target, error);
  if (source == nullptr) {
    zip_error_fini(&target->error);
    delete target;
  }
  return source;
}

}  // namespace archiver
