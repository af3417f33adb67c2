// "pkunzip -vr ARCHIVE": the verbose listing on standard output.
//
// A head, a separator line ("------ ..."), one line per member, a separator
// line and the totals. A member line has nine blank-separated columns: length,
// method, compressed size, ratio, date (mm-dd-yy), time (hh:mm), CRC-32,
// attributes (h/-, s/-, r/w, */-) and the stored name. Directory and volume
// label entries, symbolic links and members whose names could not be written
// safely are not member lines; the last are named on the console. The
// archive comment is not shown: it is outside text that would be read back as
// listing lines.
#pragma once

#include <string>

#include "outside/shell.h"

namespace archiver {

void listArchive(const std::string& archive, outside::CommandStreams& streams);

// One word for a compression method: "Stored", "Shrunk", "Reduced1" ...
std::string methodName(int method);

// The four attribute characters of an entry.
struct ZipEntry;
std::string attributeText(const ZipEntry& entry);

// A member line's first eight columns and the blanks before the name.
void appendMemberColumns(std::string& out, const ZipEntry& entry);

}  // namespace archiver
