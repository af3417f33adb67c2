#include "inspect/member_path.h"

#include "dos/failure.h"
#include "run/state.h"

namespace inspect {

std::string workDirectoryLower() {
  std::string path = run::workDirectoryPath() + "\\";
  for (char& c : path)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return path;
}

std::string workDirectoryUpper() { return run::workDirectoryPath() + "\\"; }

std::string memberPath(std::string_view directory, std::string_view member) {
  if (!member.empty() && (member.front() == '\\' || member.front() == '/')) {
    dos::fail(dos::FailureKind::BadFileName, "member name is absolute");
  }
  if (member.find(':') != std::string_view::npos) {
    dos::fail(dos::FailureKind::BadFileName, "member name holds a drive");
  }
  // Depth below the extraction directory, level by level.
  long depth = 0;
  std::size_t start = 0;
  while (start <= member.size()) {
    std::size_t end = member.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = member.size();
    const std::string_view level = member.substr(start, end - start);
    if (level == "..") {
      if (--depth < 0) dos::fail(dos::FailureKind::BadFileName, "member name climbs out of the work directory");
    } else if (!level.empty() && level != ".") {
      ++depth;
    }
    start = end + 1;
  }
  std::string path(directory);
  path.append(member);
  return path;
}

}  // namespace inspect
