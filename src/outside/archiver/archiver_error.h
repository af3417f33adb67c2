// The archivers' own internal error: raised inside this module and turned into
// a console message (and an incomplete extraction or an unwritten archive) by
// runArchiver. It never leaves the module.
#pragma once

#include <stdexcept>
#include <string>

namespace archiver {

class ArchiverError : public std::runtime_error {
 public:
  explicit ArchiverError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void raise(const std::string& message) { throw ArchiverError(message); }

}  // namespace archiver
