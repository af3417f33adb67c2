#include "support/small_board.h"

#include <cstdio>
#include <filesystem>
#include <set>

#include "support/board.h"
#include "support/zip_reader.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

const char* const kAdvertText = "Downloaded from The Digital Oasis BBS\r\n";

const std::set<std::string>& workAreaFiles() {
  static const std::set<std::string> names = {"zapsweep.cfg", "zapsweep.bad", "zapswexe.bad", "zapswfn.bad",
                                              "zapswvol.bad", "zapsweep.ban", "zapsweep.av",  "RUN.LOG"};
  return names;
}

}  // namespace

SmallBoard::SmallBoard(int count) {
  WorkAreaFiles files;
  files.textSignatures = kAdvertText;
  files.volumeSignatures = "OASIS_BBS\r\n";
  writeWorkArea(master_, files);
  master_.writeFile(".volume-label", "DRIVEC");
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%04d.ZIP", i);
    SmallArchive a;
    a.name = name;
    a.members.push_back({"README.TXT", "Archive " + std::to_string(i) + "\r\n", false});
    a.members.push_back({"DATA/F" + std::to_string(i % 7) + ".DAT", std::string(200 + i % 300, char('a' + i % 26)),
                         false});
    if (i % 2 == 1) a.members.push_back({"BBSAD.TXT", kAdvertText, true});
    if (i % 5 == 0) a.label = "OASIS_BBS";
    std::vector<ArchiveMember> members;
    for (const SmallMember& m : a.members) members.push_back({m.name, m.data});
    writeArchive(master_.hostPath("FILES/" + a.name), members, a.label);
    a.bytes = master_.readFile("FILES/" + a.name);
    archives_.push_back(std::move(a));
  }
}

void SmallBoard::copyOnto(const TempDrive& drive) const {
  fs::copy(master_.root(), drive.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

bool SmallBoard::isOriginal(const TempDrive& drive, const SmallArchive& archive) {
  return drive.exists("FILES/" + archive.name) && drive.readFile("FILES/" + archive.name) == archive.bytes;
}

std::string cleanedArchiveProblem(const TempDrive& drive, const std::string& name,
                                  const std::vector<SmallMember>& members) {
  if (!drive.exists("FILES/" + name)) return name + " is missing";
  const ArchiveContents contents = readArchive(drive.hostPath("FILES/" + name));
  if (!contents.opened) return name + " does not open";
  std::size_t kept = 0;
  for (const SmallMember& m : members) {
    const auto found = contents.data.find(m.name);
    if (m.advertisement) {
      if (found != contents.data.end()) return name + " still holds " + m.name;
      continue;
    }
    ++kept;
    if (found == contents.data.end()) return name + " lost " + m.name;
    if (found->second != m.data) return name + " holds damaged " + m.name;
  }
  if (contents.names.size() != kept) return name + " holds other members";
  return "";
}

std::string SmallBoard::archiveProblem(const TempDrive& drive, const SmallArchive& a) {
  if (!drive.exists("FILES/" + a.name)) return a.name + " is missing";
  if (isOriginal(drive, a)) return "";
  return cleanedArchiveProblem(drive, a.name, a.members);
}

std::string SmallBoard::leftovers(const TempDrive& drive) const {
  std::string found;
  for (const auto& entry : fs::directory_iterator(drive.hostPath("ZAPSWEEP"))) {
    const std::string name = entry.path().filename().string();
    // The commit record stays, empty, between rebuilds.
    if (name == "zapwork.rec" && fs::file_size(entry.path()) == 0) continue;
    // So does the clean record, which names the archives a run left.
    if (name == "zapclean.rec") continue;
    if (workAreaFiles().count(name) == 0) found += " ZAPSWEEP/" + name;
  }
  std::set<std::string> archives;
  for (const SmallArchive& a : archives_) archives.insert(a.name);
  for (const auto& entry : fs::directory_iterator(drive.hostPath("FILES"))) {
    const std::string name = entry.path().filename().string();
    if (archives.count(name) == 0) found += " FILES/" + name;
  }
  const std::string label = drive.exists(".volume-label") ? drive.readFile(".volume-label") : "";
  if (label != "DRIVEC") found += " label '" + label + "'";
  return found;
}

}  // namespace testing_support
