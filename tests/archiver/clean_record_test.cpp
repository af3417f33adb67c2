// The clean record's text: what is written reads back as it was, and any text
// that is not a whole record of this build reads as no record at all.
#include "outside/archiver/clean_record.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

namespace {

using archiver::cleanRecordText;
using archiver::FileIdentity;
using archiver::parseCleanRecord;

FileIdentity identity(std::uint64_t inode, std::int64_t ctimeNanoseconds) {
  FileIdentity id;
  id.device = 2049;
  id.inode = inode;
  id.size = 1234567;
  id.mtimeSeconds = -5;  // before 1970: a time stamp an upload may carry
  id.mtimeNanoseconds = 999999999;
  id.ctimeSeconds = 1798000000;
  id.ctimeNanoseconds = ctimeNanoseconds;
  return id;
}

TEST(CleanRecord, ReadsBackWhatWasWritten) {
  for (const std::vector<FileIdentity>& archives :
       {std::vector<FileIdentity>{}, {identity(12, 0)}, {identity(12, 1), identity(18446744073709551615ull, 7)}}) {
    const std::vector<FileIdentity> back = parseCleanRecord(cleanRecordText(archives));
    ASSERT_EQ(back.size(), archives.size());
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(archiver::sameFile(archives[i], back[i])) << i;
  }
}

TEST(CleanRecord, AnythingButAWholeRecordOfThisBuildIsNone) {
  const std::string whole = cleanRecordText({identity(12, 0), identity(13, 0)});
  const std::string header = whole.substr(0, whole.find('\n') + 1);
  const std::string line = "2049 12 1234567 -5 999999999 1798000000 0\n";
  ASSERT_EQ(whole, header + line + "2049 13 1234567 -5 999999999 1798000000 0\nend 2\n");
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"cut short before its end line", whole.substr(0, whole.rfind("end"))},
      {"cut short inside its end line", whole.substr(0, whole.size() - 1)},
      {"an end line that miscounts", header + line + "end 2\n"},
      {"lines after the end", whole + line},
      {"another library's", "zapsweep clean record 1 libzip 0.0.1\n" + line + "end 1\n"},
      {"another format's", "zapsweep clean record 2 libzip " + std::string(zip_libzip_version()) + "\n" + line +
                               "end 1\n"},
      {"a field missing", header + "2049 12 1234567 -5 999999999 1798000000\nend 1\n"},
      {"a field too many", header + "2049 12 1234567 -5 999999999 1798000000 0 0\nend 1\n"},
      {"a negative size", header + "2049 12 -1 -5 999999999 1798000000 0\nend 1\n"},
      {"a number too large", header + "2049 99999999999999999999 1 -5 0 1798000000 0\nend 1\n"},
      {"two spaces", header + "2049  12 1234567 -5 999999999 1798000000 0\nend 1\n"},
      {"a carriage return", header + "2049 12 1234567 -5 999999999 1798000000 0\r\nend 1\n"},
      {"nanoseconds past a second", header + "2049 12 1234567 -5 1000000000 1798000000 0\nend 1\n"},
      {"a letter", header + "2049 12 1234567 -5 99999999x 1798000000 0\nend 1\n"},
  };
  for (const Case& c : cases) EXPECT_TRUE(parseCleanRecord(c.text).empty()) << c.name;
}

}  // namespace
