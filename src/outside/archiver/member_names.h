// What an entry is and under which name it lands in the extraction directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outside/archiver/zip_directory.h"

namespace archiver {

enum class EntryKind { File, Directory, VolumeLabel, SymbolicLink };

// A volume label is an entry with the DOS volume-label attribute (0x08) and no
// data; a symbolic link carries the Unix link type in the high half of its
// external attributes; a directory's name ends with a separator.
EntryKind entryKind(const ZipEntry& entry);

// Why a stored name cannot be written below the extraction directory or found
// there by the listing's reader; empty when it can. Refused: empty names and
// empty levels, absolute names, drive letters and other colons, "." and ".."
// levels, control characters, and commas or blanks at either end (the listing
// is read value by value, so the reader would arrive at another name).
std::string unsafeNameReason(const std::string& name);

// The name the listing's reader corrects a member name to: a last level whose
// base name (the part before its first ".") has nine or more characters keeps
// its first eight; levels before it, and names without a "." in their last
// level, are left alone.
std::string correctedName(const std::string& name);
// The same into `out` (which keeps its room), when it differs from `name`:
// false, and `out` untouched, for a name the correction leaves as it is.
bool correctName(const std::string& name, std::string& out);

// The levels of a name into `levels`, which point into it; "/" and "\" both
// separate them.
void nameLevels(std::string_view name, std::vector<std::string_view>& levels);

// A name for a console message: control characters shown as "?".
std::string printableName(const std::string& name);

// ASCII upper case, for comparing names as DOS does.
std::string foldCase(const std::string& text);

}  // namespace archiver
