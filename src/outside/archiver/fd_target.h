// A libzip source over a descriptor that we opened ourselves, for writing a
// new archive into it: libzip opens no path and makes no temporary file of its
// own, so the file it fills is the one the commit then names and flushes.
#pragma once

#include <zip.h>

#include <cstdint>

namespace archiver {

// A writable, seekable source over `fd`, which must stay open until the
// archive is closed or discarded. Writes are buffered; the commit of libzip's
// write leaves the data in the file (not flushed to disk). The archive starts
// at `base` in the file: what lies before it is never read or changed, and
// its start truncates the file there. Returns nullptr with `error` set on
// failure.
zip_source_t* descriptorTarget(int fd, zip_error_t* error, std::uint64_t base = 0);

}  // namespace archiver
