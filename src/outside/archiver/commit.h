// Putting a rebuilt archive in the place of the archive it was made from, so
// that at every instant the archive's name holds either the archive as found
// or the whole rebuilt one.
//
// The new archive is written into an unnamed file of the archive's own
// directory (or, where the file system has none, a file created exclusively
// under a temporary name). Once it is complete it gets the original's mode,
// owner and group, is flushed, named ".zapsweep-XXXXXXXX.new" and renamed over
// the archive. The rename reaches the disk with the directory's next flush,
// which several commits share: until it returns, the old archive stays linked
// as ".zapsweep-XXXXXXXX.old", because some file systems free its blocks at
// the rename before the new name reaches the disk. Before any such name is
// made, the commit record in the work area (flushed: on ext4 by the new
// archive's own flush, which flushes the device the record is on too) holds
// each name with its device and inode, and it keeps holding them while the
// commit waits for the flush; the next start-up deletes only files whose name
// and inode both match it, and puts a kept old archive back where the
// archive's name holds no complete ZIP.
//
// The directories are flushed once kCommitsPerDirectoryFlush commits wait, or
// kKeptBytesPerDirectoryFlush bytes of old archives are kept, or the first of
// them has waited kDirectoryFlushInterval; at once where the file system keeps
// no old archive; and whenever the program calls flushWaitingCommits(), which
// it does before its run ends in any way.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/host.h"

namespace archiver {

// What the program saw of a file when it read it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanoseconds = 0;
  std::int64_t ctimeSeconds = 0;
  std::int64_t ctimeNanoseconds = 0;
  std::uint32_t permissions = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 0;
};

FileIdentity identityOf(const dos::HostStat& st);
// The same file, unchanged: device, inode, size, mtime and ctime.
bool sameFile(const FileIdentity& seen, const FileIdentity& now);

// The work area's commit record.
inline constexpr const char* kCommitRecordFile = "\\ZAPSWEEP\\zapwork.rec";
// Every temporary name of a commit begins with this.
inline constexpr const char* kCommitPrefix = ".zapsweep-";

// When the commits waiting for their directory's flush get it (see above).
inline constexpr std::size_t kCommitsPerDirectoryFlush = 16;
inline constexpr std::uint64_t kKeptBytesPerDirectoryFlush = std::uint64_t{64} << 20;
inline constexpr std::chrono::seconds kDirectoryFlushInterval{3};

// The file a new archive is written into, in the directory open as `dirFd`
// (host path `directory`). Raises ArchiverError when it cannot be made. A file
// that was never committed is gone when this goes. A file `onlyCompared` (a
// trial's, in the work area) is never committed, and its temporary name, if
// it needs one, is not recorded.
class NewArchiveFile {
 public:
  NewArchiveFile(int dirFd, const std::string& directory, const std::string& recordPath, bool onlyCompared = false);
  ~NewArchiveFile();
  NewArchiveFile(const NewArchiveFile&) = delete;
  NewArchiveFile& operator=(const NewArchiveFile&) = delete;

  int fd() const { return fd_.get(); }

  enum class Result {
    Replaced,          // the archive's name holds the new archive
    Stopped,           // a stop signal came first: the archive is as found
    ChangedMeanwhile,  // the archive is not the file that was read: left as it is
  };
  // Puts the new archive in the place of `name`, which must still be the file
  // `seen` describes. Raises ArchiverError when that cannot be done; the
  // archive is then as found. `note` is set to something the sysop should
  // hear of once (hard links refused). Whether the new bytes differ from the
  // old is the caller's to ask first (sameBytesAs).
  Result replace(const std::string& name, const FileIdentity& seen, std::string& note);
  // Gives the new archive `name`, which must not exist (it is never replaced).
  void create(const std::string& name);
  // Whether the new archive holds the same bytes as the file open as `fd`.
  bool sameBytesAs(int fd) const;

 private:
  void nameAs(const std::string& tempName);
  // The look at the directory, taken once: the directory the rename waits
  // on, and the one a file made ahead must have been made in.
  const dos::HostStat& directoryStat();
  // Removes one of the commit's names from the directory.
  void removeName(const std::string& name);
  int dirFd_;
  std::string directory_;
  std::string recordPath_;
  dos::HostFd fd_;
  bool unnamed_ = false;        // made with O_TMPFILE: no name until nameAs()
  std::string tempName_;        // its temporary name, once it has one
  std::string recordLines_;     // what this file last wrote into the record
  bool keepRecord_ = false;     // names are left for the next start-up
  std::optional<dos::HostStat> directoryStat_;  // the directory's, once looked at
};

// Flushes the directories that commits wait on, then removes their old
// archives and cuts the commit record back. Returns what the sysop should
// hear of (a directory that could not be flushed, whose old archives are then
// kept for the next start-up); empty when all went.
std::string flushWaitingCommits();
// The same, only when it is due; otherwise nothing.
std::string flushWaitingCommitsWhenDue();
bool directoryFlushDue();
std::size_t commitsWaitingForFlush();

// The descriptor of an archive that a commit replaced (`old`, the file as it
// was read). Its last close frees the old archive's blocks, which on a file
// system mounted to discard freed blocks waits on the device. So it is kept
// open while the commit's old name is linked, and removing that name frees
// nothing; once the name is gone it is closed by a thread of its own (with
// ZAPSWEEP_JOBS=1, at once).
void closeReplacedArchive(dos::HostFd fd, const FileIdentity& old);
// The end of a run's commits, after flushWaitingCommits(): waits until
// every descriptor handed to closeReplacedArchive() whose name is gone has
// been closed, and gives the commit record its true length (the lines it
// still holds, none when all went).
void finishCommits();

// What the start-up would do with one name of the commit record: a name whose
// file is gone or carries another inode is left alone, and is not one of these.
struct PendingCommit {
  enum class Action {
    DeleteNew,   // a new archive that never took the archive's name
    DeleteOld,   // an old archive kept while the complete new one took its name
    PutBackOld,  // an old archive whose name holds no complete ZIP
  };
  Action action = Action::DeleteNew;
  std::string path;     // host path of the temporary name
  std::string archive;  // host path of the archive, for an old one
};

// The commit record as it stands: `recordPath` holds a line (a record left by
// a replace cut short, which the next start-up settles), and what settling it
// would do. Looks only, changes nothing.
struct CommitRecordState {
  bool holdsText = false;
  std::vector<PendingCommit> pending;
};
CommitRecordState inspectCommits(const std::string& recordPath);

// Start-up: settles what the commit record names and empties it. Returns the
// number of files deleted or put back. Of several old archives kept for one
// archive, the first whose archive's name holds no complete ZIP goes back and
// the others are deleted.
int recoverCommits(const std::string& recordPath);

}  // namespace archiver
