#include "dos/failure.h"

namespace dos {

const char* messageText(FailureKind kind) {
  switch (kind) {
    case FailureKind::FileNotFound: return "File not found";
    case FailureKind::PathNotFound: return "Path not found";
    case FailureKind::PathFileAccessError: return "Path/File access error";
    case FailureKind::InputPastEndOfFile: return "Input past end of file";
    case FailureKind::BadFileNameOrNumber: return "Bad file name or number";
    case FailureKind::BadFileName: return "Bad file name";
    case FailureKind::FileAlreadyExists: return "File already exists";
    case FailureKind::FileAlreadyOpen: return "File already open";
    case FailureKind::DeviceUnavailable: return "Device unavailable";
    case FailureKind::DeviceIOError: return "Device I/O error";
    case FailureKind::TooManyFiles: return "Too many files";
    case FailureKind::DiskFull: return "Disk full";
    case FailureKind::IllegalFunctionCall: return "Illegal function call";
    case FailureKind::SubscriptOutOfRange: return "Subscript out of range";
    case FailureKind::Overflow: return "Overflow";
    case FailureKind::OutOfMemory: return "Out of memory";
    case FailureKind::OutOfStringSpace: return "Out of string space";
    case FailureKind::BadFileMode: return "Bad file mode";
  }
  return "Internal error";
}

Failure::Failure(FailureKind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
  what_ = messageText(kind_);
  if (!detail_.empty()) what_ += " (" + detail_ + ")";
}

const char* Failure::what() const noexcept { return what_.c_str(); }

void fail(FailureKind kind, std::string detail) { throw Failure(kind, std::move(detail)); }

}  // namespace dos
