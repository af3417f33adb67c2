// An archive opened for reading: our own descriptor (which follows the file
// through a rename), libzip's view of it and our reading of its directory,
// checked to agree entry by entry.
#pragma once

#include <zip.h>

#include <memory>
#include <string>

#include "outside/archiver/commit.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/zip_directory.h"

namespace archiver {

class OpenedArchive {
 public:
  // Opens a host file; raises ArchiverError with the reason when it is not a
  // regular file (a link is not followed, a FIFO or a device never waited
  // on), not a ZIP archive, or cannot be read. `checkConsistency` asks libzip to compare
  // every local header with its central entry and to refuse duplicate names.
  OpenedArchive(const std::string& hostPath, bool checkConsistency);
  ~OpenedArchive();
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  zip_t* zip() const { return zip_; }
  const ZipDirectory& directory() const { return directory_; }
  std::uint64_t size() const { return directory_.fileSize; }
  // The descriptor, which follows the file wherever it is renamed.
  int fd() const { return fd_.get(); }
  // The file as it was when it was opened.
  const FileIdentity& identity() const { return identity_; }

 private:
  HostFd fd_;
  zip_t* zip_ = nullptr;
  ZipDirectory directory_;
  FileIdentity identity_;
};

// The libzip error of an archive, as a text.
std::string zipErrorText(zip_t* zip);

}  // namespace archiver
