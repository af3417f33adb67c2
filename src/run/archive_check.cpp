#include "run/archive_check.h"

#include <set>
#include <vector>

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/files.h"
#include "run/error_trap.h"
#include "run/report.h"
#include "run/state.h"
#include "textio/values.h"

namespace run {
namespace {

constexpr const char* kLeft = "; left as it was";

// What in a name neither DOS nor a line of the archive name list can hold;
// empty when there is nothing.
std::string nameFault(const std::string& name) {
  for (unsigned char c : name) {
    switch (c) {
      case ',':
        return "a comma";
      case '"':
        return "a quote";
      case '\t':
        return "a tab";
      case '\n':
      case '\r':
        return "a line end";
      case '\\':
        return "a backslash";
      case '/':
      case '*':
      case '?':
      case '|':
      case '<':
      case '>':
      case ':':
        return std::string("a \"") + static_cast<char>(c) + "\"";
      default:
        if (c < 32) return "a control character";
    }
  }
  if (!name.empty() && name.front() == ' ') return "a blank at its start";
  if (!name.empty() && name.back() == ' ') return "a blank at its end";
  return {};
}

std::string nameFaultText(const std::string& name) {
  if (name.empty()) return "no name";
  const std::string fault = nameFault(name);
  return "its name holds " + (fault.empty() ? std::string("a character") : fault) + ", which no DOS name holds";
}

std::string typeText(dos::FileType type) {
  switch (type) {
    case dos::FileType::Regular:
      return "a regular file";
    case dos::FileType::Directory:
      return "a directory";
    case dos::FileType::SymbolicLink:
      return "a symbolic link";
    case dos::FileType::Fifo:
      return "a FIFO";
    case dos::FileType::Socket:
      return "a socket";
    case dos::FileType::CharacterDevice:
      return "a character device";
    case dos::FileType::BlockDevice:
      return "a block device";
    case dos::FileType::Other:
      break;
  }
  return "a file of another kind";
}

std::string notRegularText(dos::FileType type) {
  if (type == dos::FileType::SymbolicLink) return "a symbolic link, which is never followed";
  return "not a regular file (" + typeText(type) + ")";
}

// The archive as the sysop knows it: its DOS path in the target directory, or
// its host path when no DOS name can be made of it.
std::string shownPath(const std::string& name) {
  const std::string& target = state().targetDirectory;
  if (dos::isDosName(name)) return target + "\\" + name;
  return dos::resolvePath(target).hostPath + "/" + name;
}

// The other names of a set, for the report of a name clash.
std::string otherNames(const std::vector<std::string>& names, const std::string& self) {
  std::vector<std::string> others;
  for (const std::string& n : names)
    if (n != self) others.push_back(n);
  std::string text;
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (i > 0) text += i + 1 == others.size() ? " and " : ", ";
    text += others[i];
  }
  return text;
}

[[noreturn]] void refuse(dos::FailureKind kind, const std::string& why) {
  state().archiveFault = why;
  dos::fail(kind, state().currentArchive);
}

}  // namespace

void reportUnlistedArchives() {
  RunState& s = state();
  std::set<std::string> listed;
  dos::openFile(kArchiveListFile, "zapsweep.lst", dos::OpenMode::Input);
  bool complete = true;
  while (moreToRead(kArchiveListFile)) {
    if (!guarded([&listed] { listed.insert(textio::readValue(kArchiveListFile)); })) {
      complete = false;
      break;
    }
  }
  dos::closeFile(kArchiveListFile);
  if (!complete) return;
  for (const dos::DirectoryName& entry : dos::listDirectoryNames(s.targetDirectory)) {
    if (!dos::matchesPattern("*.zip", entry.name) || listed.count(entry.name) != 0) continue;
    std::string why;
    if (entry.type != dos::FileType::Regular)
      why = notRegularText(entry.type);
    else if (!nameFault(entry.name).empty())
      why = nameFaultText(entry.name);
    else
      why = "not in the archive name list";
    s.archivesLeft += 1;
    reportArchive(shownPath(entry.name), why + kLeft);
  }
}

void checkArchive() {
  RunState& s = state();
  const std::string& name = s.currentArchive;
  // Stays when the looking fails.
  s.archiveFault = std::string("could not be looked at") + kLeft;
  if (!dos::isDosName(name)) refuse(dos::FailureKind::BadFileName, nameFaultText(name) + kLeft);
  const std::string path = s.targetDirectory + "\\" + name;
  const dos::ResolvedPath archive = dos::resolvePath(path);
  if (!archive.exists) refuse(dos::FailureKind::FileNotFound, "gone since the directory was listed; nothing to do");
  if (archive.type != dos::FileType::Regular)
    refuse(dos::FailureKind::PathFileAccessError, notRegularText(archive.type) + kLeft);
  // DOS names the archive in hand by any of these, and so would the
  // archivers: none of them can be taken for the one meant.
  const std::vector<std::string> alike = dos::namesAlike(archive);
  if (alike.size() > 1) {
    refuse(dos::FailureKind::FileAlreadyExists,
           otherNames(alike, archive.levels.back()) + (alike.size() == 2 ? " has" : " have") +
               " the same DOS name; " + (alike.size() == 2 ? "both" : "all") + " left as they were");
  }
  // A rebuild puts a new file under the name, which would part it from its
  // other names.
  if (archive.linkCount > 1) {
    refuse(dos::FailureKind::PathFileAccessError,
           "has " + std::to_string(archive.linkCount) + " hard links, which a rebuild would part" + kLeft);
  }
  s.archiveFault.clear();
}

void leaveArchive() {
  RunState& s = state();
  s.archiveReported = true;
  reportArchive(shownPath(s.currentArchive), s.archiveFault);
}

}  // namespace run
