// The clean record: the archives that a rebuild is known to give back byte
// for byte as they are, so that a later run need not draft them again to find
// that out.
//
// A rebuild that copies every entry of an archive raw, in its order (its
// volume label first, when it has one), adds nothing and gives the archive
// its own comment again, writes the archive as it stands whenever the archive
// is one that this program wrote or found to come out unchanged: the rebuild's
// output depends only on what the copies carry over. Such an archive is named
// here by what the host says of the file: device, inode, size, mtime and
// ctime. Any change to the file, its bytes, its times, its mode or its name
// (a rename sets the ctime too), and any other file in its place, gives
// another ctime, and the archive is drafted again as before. Every member's
// CRC is still checked by the extraction: only the draft is spared.
//
// The record lives in the work area as kCleanRecordFile, read when it is
// first needed and written once at the end of a run (saveCleanRecord), when
// it changed. It is only a shortcut: a record that cannot be read, or that is
// damaged, or that another build of the library wrote, is taken as empty, and
// each archive is drafted as it would be without one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "outside/archiver/commit.h"

namespace archiver {

inline constexpr const char* kCleanRecordFile = "\\ZAPSWEEP\\zapclean.rec";

// Whether a run uses the record at all: not when ZAPSWEEP_CLEAN_RECORD is
// "0", and never in a trial (a dry run).
bool cleanRecordInUse();

// Whether the file `archive` describes is one whose rebuild, copying every
// entry and keeping its comment, gives it back byte for byte.
bool knownUnchanged(const FileIdentity& archive);
// That it is (found by a draft that came out byte for byte the archive).
void noteUnchanged(const FileIdentity& archive);
// That the new archive open as `fd`, which now holds the archive's name, was
// written by a rebuild: its own rebuild gives it back. A file that cannot be
// examined is not noted.
void noteWritten(int fd);

// Writes the record into the work area when it changed since it was read.
// Returns what the sysop should hear of (the record could not be written);
// empty when all went.
std::string saveCleanRecord();
// Forgets what was read and noted (for tests: the next use reads the file).
void forgetCleanRecord();

// The record's text and its reading, apart from the files.
std::string cleanRecordText(const std::vector<FileIdentity>& archives);
// The archives the text names; none when the text is not a whole record of
// this format and this build of the library.
std::vector<FileIdentity> parseCleanRecord(std::string_view text);

// The most archives the record holds: those of the last run first.
inline constexpr std::size_t kCleanRecordLimit = 200000;

}  // namespace archiver
