// An archive opened for reading: our own descriptor (which follows the file
// through a rename), libzip's view of it and our reading of its directory,
// checked to agree entry by entry. An archive of at most kWholeReadLimit bytes
// is read whole, in one read, when it is opened: our reading of its directory
// and libzip (the extraction, the legacy decoders, the rebuild's raw copies)
// then answer from those bytes; a larger one is read through the descriptor.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/archiver/commit.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/host_source.h"
#include "outside/archiver/read_ahead.h"
#include "outside/archiver/zip_directory.h"

namespace archiver {

inline constexpr std::uint64_t kWholeReadLimit = 16u << 20;
inline constexpr std::size_t kWindowEntries = 2048;

// How libzip's view of an archive is opened: with the check that compares
// every local header with its central entry and refuses duplicate names,
// without it, or with it where the archive passes it and else without (the
// check is then made again, and refused, by whoever asks for it).
enum class Consistency { Unchecked, Checked, CheckedWhereItHolds };

class OpenedArchive {
 public:
  // Opens a host file; raises ArchiverError with the reason when it is not a
  // regular file (a link is not followed, a FIFO or a device never waited
  // on), not a ZIP archive, or cannot be read.
  // Without `openView`, libzip's view is opened when first asked for.
  OpenedArchive(const std::string& hostPath, Consistency consistency, bool openView = true);
  // The same through `borrowedFd`, a descriptor of the caller's: it is read
  // from its start and left open.
  OpenedArchive(int borrowedFd, Consistency consistency, bool openView);
  // The same for a host path looked at by name a moment ago (`seen`): when
  // the read-ahead's helpers read this very file, their descriptor and bytes
  // serve and no file is opened or read again; what they made of it is kept
  // (prepared()) for the extraction.
  static std::unique_ptr<OpenedArchive> open(const std::string& hostPath, const dos::HostStat& seen,
                                             Consistency consistency);
  ~OpenedArchive();
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  // libzip's view, opened anew (as it was, with or without the check) when
  // it was let go; raises ArchiverError when that fails.
  zip_t* zip() const;
  // Lets libzip's view go, and what it holds of every entry.
  void releaseZip();
  // libzip's view of a few of the entries alone, checked as the whole view
  // is: an archive of the file's bytes before its central directory, the
  // central records of `entries` in their order there and an end record, so
  // that entry k of the view is entries[k] of the file. It holds only what
  // libzip keeps of those entries. The caller discards it. Raises
  // ArchiverError when libzip refuses it, or the directory starts too far in
  // for a plain end record.
  zip_t* viewOf(const std::vector<std::size_t>& entries) const;
  // The view to read entry `index` through, and the entry's index in it: the
  // whole view while it is held; once it was let go, a view (see viewOf) of
  // the kWindowEntries entries from the multiple of that many below `index`,
  // kept until an entry outside them is read.
  zip_t* zipFor(std::size_t index, std::size_t& inView) const;
  // Our reading of the directory, read again when it was let go.
  const ZipDirectory& directory() const;
  // Lets go of the entries of our reading and of libzip's views, until they
  // are asked for again.
  void releaseEntries();
  std::uint64_t size() const { return directory_.fileSize; }
  // The descriptor, which follows the file wherever it is renamed.
  int fd() const { return fd_.get(); }
  // The file as it was when it was opened.
  const FileIdentity& identity() const { return identity_; }
  // A commit put a new archive in this file's place: its descriptor goes to
  // closeReplacedArchive() when this goes.
  void markReplaced() { replaced_ = true; }
  // The archive's comment, its stored bytes, as libzip's view of the whole
  // archive read it (kept when the view goes).
  const std::string& comment() const { return comment_; }
  // Whether the file's bytes are held in memory.
  bool heldWhole() const { return whole_; }
  // The file's bytes (size() of them) when held whole, else nullptr.
  const unsigned char* bytes() const { return whole_ ? bytes_.get() : nullptr; }

  // What the read-ahead made of this very file, when open() found it.
  const std::shared_ptr<const PreparedArchive>& prepared() const { return prepared_; }

  // Whether libzip's view was opened with the consistency check.
  bool consistencyChecked() const { return consistencyChecked_; }
  // Opens libzip's view anew with the consistency check, unless it was opened
  // so, and raises what a check opening it would raise.
  void checkConsistency();
  // The same for a check of the file alone: our reading's entries are let go
  // first but for their names, so that the two readings of a large directory
  // are never held at once (directory() reads them again when asked).
  void checkConsistencyAlone();

 private:
  // Takes over what the helpers kept of the file `prepared->identity`.
  OpenedArchive(std::shared_ptr<const PreparedArchive> prepared, PreparedArchive::Kept kept, Consistency consistency);
  // Opens libzip's view and compares its names with `names`, or with our
  // reading's entries when nullptr.
  void openZip(bool checkConsistency, const std::vector<std::string>* names = nullptr) const;
  void openZip(Consistency consistency) const;
  // Looks at the open file, reads it and its directory, and opens the view.
  void readOpened(Consistency consistency, bool openView);

  HostFd fd_;
  bool borrowed_ = false;  // fd_ is the caller's: released, never closed
  bool replaced_ = false;
  // The file's bytes when held whole (not cleared first: the read fills them).
  std::unique_ptr<unsigned char[]> bytes_;
  // The view of bytes_ with the consistency check that a helper opened, or
  // why it could not, until the first opening with the check takes it.
  // After bytes_, which it reads, so that it goes first.
  mutable bool viewOpened_ = false;
  mutable std::unique_ptr<zip_t, ZipDiscard> openedView_;
  mutable std::string openedViewError_;
  bool whole_ = false;
  std::int64_t mtime_ = 0;
  mutable zip_t* zip_ = nullptr;
  mutable zip_t* window_ = nullptr;  // a view of the entries from windowStart_
  mutable std::size_t windowStart_ = 0;
  mutable bool consistencyChecked_ = false;
  mutable ZipDirectory directory_;
  mutable bool entriesHeld_ = true;
  mutable std::string comment_;
  FileIdentity identity_;
  std::shared_ptr<const PreparedArchive> prepared_;
};

// The libzip error of an archive, as a text.
std::string zipErrorText(zip_t* zip);

}  // namespace archiver
