// The one translation of host errors into DOS failure kinds.
#pragma once

#include <string>

#include "dos/failure.h"

namespace dos {

// What the failed host operation was acting on, which decides what a missing
// name means: a file ("File not found") or a directory ("Path not found").
enum class HostTarget { File, Directory };

FailureKind failureKindFromErrno(int error, HostTarget target);

// Raises the failure for a host result; `result` is the negative errno that a
// Host operation returned.
// The host's own words for a result: strerror(3) of the negative errno a Host
// operation returned (any other value reads as an I/O error).
std::string hostErrorText(long result);

[[noreturn]] void failFromHost(long result, HostTarget target, const std::string& what);

}  // namespace dos
