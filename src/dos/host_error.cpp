/*
 * Sorts negative errno results into DOS failure kinds and raises them, pairing the kind with the
 * system's own error text.
 */
#include "dos/host_error.h"

#include <cerrno>
#include <cstring>

namespace dos {

FailureKind failureKindFromErrno(int error, HostTarget target) {
  switch (error) {
    // The one error whose kind depends on the target; ENOTDIR means a bad path for files and
    // directories alike.
    case ENOENT:
      return target == HostTarget::File ? FailureKind::FileNotFound : FailureKind::PathNotFound;
    case ENOTDIR:
      return FailureKind::PathNotFound;
    case EEXIST:
    case ENOTEMPTY:
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
    case ELOOP:
    case ETXTBSY:
    case EXDEV:
      return FailureKind::PathFileAccessError;
    case EMFILE:
    case ENFILE:
      return FailureKind::TooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FailureKind::DiskFull;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return FailureKind::BadFileName;
    case EBADF:
      return FailureKind::BadFileNameOrNumber;
    case ENOMEM:
      return FailureKind::OutOfMemory;
    case ENODEV:
    case ENXIO:
      return FailureKind::DeviceUnavailable;
    case EIO:
    // Errors not listed above, such as EAGAIN, also end up as device I/O errors.
    default:
      return FailureKind::DeviceIOError;
  }
}

std::string hostErrorText(long result) { return std::strerror(result < 0 ? static_cast<int>(-result) : EIO); }

void failFromHost(long result, HostTarget target, const std::string& what) {
  // Zero or a positive result carries no errno, so it becomes EIO, the same fallback
  // hostErrorText() uses, which keeps kind and text in agreement.
  int error = result < 0 ? static_cast<int>(-result) : EIO;
  // With -ENOSPC this raises DiskFull, the text being `what`, a colon and strerror's words. fail()
  // must not return, since this function is declared [[noreturn]].
  fail(failureKindFromErrno(error, target), what + ": " + hostErrorText(result));
}

}  // namespace dos
