// The paths of extracted members: the extraction directory followed by the
// member's name as the listing gives it (after name correction). A member name
// comes from the archive, so it may not lead out of the extraction directory.
#pragma once

#include <string>
#include <string_view>

namespace inspect {

// The extraction directory (the run's work directory) with a "\\" after it,
// as the executable scan writes it, and as the text scan and the verdict write
// it; the file system ignores the case.
std::string workDirectoryLower();
std::string workDirectoryUpper();

// directory + member. A member that would name something outside the
// directory is "Bad file name": a name that begins with "\" or "/", one that
// holds a drive letter (any ":"), or one whose ".." levels climb above the
// directory. "." levels and ".." levels that stay inside are left as they are.
std::string memberPath(std::string_view directory, std::string_view member);

}  // namespace inspect
