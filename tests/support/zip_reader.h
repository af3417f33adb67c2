// Reads back what an archive holds, for whole-run tests: members with their
// data, the volume label entry, the comment.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ArchiveContents {
  bool opened = false;
  std::vector<std::string> names;               // members in archive order (no label, no directories)
  std::map<std::string, std::string> data;      // member name -> its data
  std::string label;                            // the volume-label entry's name, if any
  std::string comment;                          // raw bytes
};

ArchiveContents readArchive(const std::string& hostPath);

struct ArchiveMember {
  std::string name;
  std::string data;
};
// Writes an archive with libzip: deflated members, DOS attributes, a fixed
// time; a label entry first when `label` is not empty; an ASCII comment.
void writeArchive(const std::string& hostPath, const std::vector<ArchiveMember>& members,
                  const std::string& label = "", const std::string& comment = "");

}  // namespace testing_support
