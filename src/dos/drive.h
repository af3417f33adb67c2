// Drives and DOS paths over host directories.
//
// Drive C: is the work drive: the host directory named by ZAPSWEEP_DRIVE, or
// the host's current directory when that is unset. Another letter X is the
// directory named by ZAPSWEEP_DRIVE_X; any other letter is "Device
// unavailable". In a DOS path "\x", "/x" and "C:\x" start at the drive's root,
// anything else at the current directory of the layer; "\" and "/" both
// separate levels; ".." never climbs above the root. Each level is matched
// against the host directory exactly first, then without regard to ASCII case.
// Names are byte strings (code page 437) and may not hold the characters DOS
// names cannot hold ("Bad file name").
//
// The work drive's volume label is the content of ".volume-label" in its root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/host.h"

namespace dos {

// The file in the work drive's root that holds its volume label. It is the
// layer's own bookkeeping and never shows in a listing.
inline constexpr const char* kLabelFileName = ".volume-label";

// Mounts the drives from the environment and sets the current directory to the
// host's current directory when it lies inside the work drive, else to its root.
void mountDrivesFromEnvironment();
// Mounts one drive over a host directory (tests); 'C' also resets the current
// directory to the root.
void mountDrive(char letter, const std::string& hostRoot);
void unmountAllDrives();

// The full DOS path of the current directory, for instance "C:\ZAPSWEEP".
std::string currentDirectory();

struct ResolvedPath {
  char drive = 'C';
  // The levels below the drive root, as the names found on the host (or as
  // given, for the levels that do not exist).
  std::vector<std::string> levels;
  std::string hostPath;   // the host path of the whole name
  bool exists = false;    // the last level exists on the host
  FileType type = FileType::Other;  // of the last level, when it exists
  bool isDirectory = false;
  bool isSymlink = false;
  bool writable = false;
  std::uint64_t linkCount = 0;  // hard links; 0 when the host does not tell
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  // The host's look at the last level (a link is not followed), when it
  // exists and is not a drive's root.
  HostStat stat;
  std::string parentHostPath;  // the host directory that holds the last level
  // The real time (nanoseconds since the epoch) just before the last level
  // was looked at, when it exists; 0 for a name the scratch area holds, found
  // again by one look.
  std::int64_t lookedAt = 0;
};

// Whether the host holds a resolved name's last level itself (a scratch name
// kept in memory) rather than the disk.
bool heldInMemory(const ResolvedPath& path);

// Resolves a DOS path. Every level but the last must exist as a directory
// ("Path not found"); the last one may be missing (exists = false). A name with
// characters DOS names cannot hold is "Bad file name"; wildcards are allowed
// only when allowWildcards is set (and then only in the last level).
ResolvedPath resolvePath(const std::string& dosPath, bool allowWildcards = false);
// resolvePath() without a copy of the answer: the layer's own, good until it
// resolves another path or changes a directory (removes, renames, mounts).
// For a caller that is done with the name before either.
const ResolvedPath& resolveInPlace(const std::string& dosPath, bool allowWildcards = false);

// Resolves a DOS path as resolvePath() does, but a path the layer refuses
// gives false instead of a failure (and `out` is left as it was). For a
// question asked about a path ahead of the step that uses it; that step meets
// the refusal itself and raises it.
bool tryResolvePath(const std::string& dosPath, ResolvedPath& out);

// The DOS path of a resolved name, for instance "C:\ZAPSWEEP\TEMPDIR\A".
std::string dosPathOf(const ResolvedPath& path);

// Directory services. Each raises the failure kind DOS would give.
void changeDirectory(const std::string& dosPath);  // "Path not found"
void makeDirectory(const std::string& dosPath);    // exists: "Path/File access error"
// Missing or the current directory: "Path not found"; not empty:
// "Path/File access error".
void removeDirectory(const std::string& dosPath);

// Deletes the files a name or pattern ("*" and "?" in the last level) matches;
// none: "File not found"; a read-only file: "Path/File access error".
void deleteFiles(const std::string& dosPattern);
// Deletes exactly one file, the name taken literally (no wildcards).
void deleteFile(const std::string& dosPath);
// The same for a name resolved a moment ago (resolvePath()), without
// resolving it again.
void deleteFile(const ResolvedPath& path, const std::string& dosPath);
// Renames a file within one drive: missing source "File not found", existing
// target "File already exists".
void renameFile(const std::string& from, const std::string& to);
void setReadOnly(const std::string& dosPath, bool readOnly);

struct DirectoryEntry {
  std::string name;  // the host name, as stored
  FileType type = FileType::Other;
  bool isDirectory = false;
  bool isSymlink = false;
  bool writable = true;
  std::uint64_t linkCount = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};
// The entries of a directory, sorted by name (byte order), without "." and
// "..", and without the drive's ".volume-label".
std::vector<DirectoryEntry> listDirectory(const std::string& dosPath);

// A directory's entry with its kind alone, for a caller that needs no more.
struct DirectoryName {
  std::string name;  // the host name, as stored
  FileType type = FileType::Other;
  bool isDirectory = false;
  bool isSymlink = false;
};
// listDirectory() without the sizes, times and attributes: only the entries
// whose kind the host's directory does not tell are looked at one by one.
std::vector<DirectoryName> listDirectoryNames(const std::string& dosPath);
// The same for a directory resolved a moment ago, without resolving it again.
std::vector<DirectoryName> listDirectoryNames(const ResolvedPath& path);
// Both into `out`, emptied first, whose room serves the next listing.
void listDirectoryNames(const std::string& dosPath, std::vector<DirectoryName>& out);
void listDirectoryNames(const ResolvedPath& path, std::vector<DirectoryName>& out);

// Whether a host name can be one level of a DOS path as it stands: not empty,
// and without the characters DOS names cannot hold (control characters,
// '"', '<', '>', '|', ':', the wildcards "*" and "?", and the separators).
bool isDosName(const std::string& name);

// The names in the directory of a path's last level that DOS takes for that
// level, in byte order: every name equal to it without regard to ASCII case,
// the name itself included when it exists. Two or more mean that DOS cannot
// tell them apart.
std::vector<std::string> namesAlike(const std::string& dosPath);
// The same for a path resolved a moment ago, without resolving it again.
std::vector<std::string> namesAlike(const ResolvedPath& path);

// Whether a wildcard pattern ("*", "?", DOS style: "*.*" matches every name)
// matches a name, without regard to case.
bool matchesPattern(const std::string& pattern, const std::string& name);

// The work drive's volume label; empty when it has none.
std::string volumeLabel();
// Sets the label; the empty text removes it.
void setVolumeLabel(const std::string& label);

// A stand-in for the work drive's label, for a run that must leave the drive
// as it found it. While it is in use, volumeLabel() and setVolumeLabel() read
// and write a value held in memory, which starts as the drive's own label (read
// at the first use); the drive's label itself is never written. Turning it on
// or off, and mounting drive C:, forget the value held.
void useLabelStandIn(bool use);

// For a run in which no other program reads or writes the work drive's label:
// while it is on, the label read or written last is kept, volumeLabel()
// answers from it, and setVolumeLabel() writes the label file only when the
// new label differs from what the file holds. A failed write forgets what was
// kept, so that the file is read again. The stand-in, when in use, comes first.
// Turning it on or off, and mounting drive C:, forget the label kept.
void keepVolumeLabel(bool keep);

}  // namespace dos
