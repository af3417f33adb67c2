// Reads back what an archive holds, for whole-run tests: members with their
// data, the volume label entry, the comment.
#pragma once

#include <map>
#include <cstdint>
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
  bool stored = false;  // an empty member is stored in any case
  std::uint32_t dosAttributes = 0x20;
};
// Writes an archive with libzip: members deflated unless stored or empty, DOS
// attributes, the DOS time 10:20 of 04-03-95 on every entry; a label entry
// first when `label` is not empty; an ASCII comment.
void writeArchive(const std::string& hostPath, const std::vector<ArchiveMember>& members,
                  const std::string& label = "", const std::string& comment = "");

}  // namespace testing_support
