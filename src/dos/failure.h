// The one failure type of the program: a DOS failure kind and its message.
// Every refusal of the DOS layer, every text rule that cannot be met and every
// screen position out of range is raised as a Failure. The program answers it
// in one place, the error trap (run/error_trap.h). The built-in commands and
// archivers stand for outside programs: they catch the failures of their own
// work and answer them as such a program would, with its message or exit
// status (outside/shell.*, outside/archiver/).
#pragma once

#include <exception>
#include <string>

namespace dos {

enum class FailureKind {
  FileNotFound,         // "File not found"
  PathNotFound,         // "Path not found"
  PathFileAccessError,  // "Path/File access error"
  InputPastEndOfFile,   // "Input past end of file"
  BadFileNameOrNumber,  // "Bad file name or number"
  BadFileName,          // "Bad file name"
  FileAlreadyExists,    // "File already exists"
  FileAlreadyOpen,      // "File already open"
  DeviceUnavailable,    // "Device unavailable"
  DeviceIOError,        // "Device I/O error"
  TooManyFiles,         // "Too many files"
  DiskFull,             // "Disk full"
  IllegalFunctionCall,  // "Illegal function call"
  SubscriptOutOfRange,  // "Subscript out of range"
  Overflow,             // "Overflow"
  OutOfMemory,          // "Out of memory"
  OutOfStringSpace,     // "Out of string space"
  BadFileMode,          // "Bad file mode"
};

// The message text shown for a fatal failure of this kind.
const char* messageText(FailureKind kind);

class Failure : public std::exception {
 public:
  explicit Failure(FailureKind kind, std::string detail = {});
  FailureKind kind() const { return kind_; }
  // What failed, for diagnostics (a path, an operation); never shown in the log.
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override;

 private:
  FailureKind kind_;
  std::string detail_;
  std::string what_;
};

[[noreturn]] void fail(FailureKind kind, std::string detail = {});

}  // namespace dos
