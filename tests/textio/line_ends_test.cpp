// The scan for lines that end in a line feed alone, as a table of files.
// Each file is fed whole and then one byte at a time, so that a CR at the end
// of one block and its LF at the start of the next are told apart from a
// line feed alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textio/line_ends.h"

namespace {

struct LineEndCase {
  std::string bytes;
  long loneLineFeeds;
  bool joinsLines;
  bool hasCarriageReturn;
  std::string sample;
  bool sampleCut;
};

textio::LineEndScan scanned(const std::string& bytes, std::size_t blockSize) {
  textio::LineEndScan scan;
  for (std::size_t at = 0; at < bytes.size(); at += blockSize) textio::scanLineEnds(scan, std::string_view(bytes).substr(at, blockSize));
  textio::finishLineEndScan(scan);
  return scan;
}

TEST(LineEnds, CountsLineFeedsWithoutCrAndWhatTheFirstReadsAs) {
  const std::vector<LineEndCase> cases = {
      {"A\r\nB\r\n", 0, false, true, "", false},
      {"", 0, false, false, "", false},
      {"OTHER.TXT\nFILE_ID.DIZ\n", 2, true, false, "OTHER.TXTFILE_ID.DIZ", false},
      {"A\r\nB\nC\r\n", 1, true, true, "BC", false},
      // A line feed alone at the very end changes no value.
      {"A\r\nB\n", 1, false, true, "B", false},
      // An empty line lost between two lines is a change too.
      {"A\r\n\nB\r\n", 1, true, true, "B", false},
      // The value ends at a comma; blanks around it go as the reader drops them.
      {"  x,  a\nb  ,c\r\n", 1, true, true, "ab", false},
      {"\nA", 1, true, false, "A", false},
      {std::string(70, 'V') + "\nW\n", 2, true, false, std::string(60, 'V'), true},
      // Nothing after character 26 is read.
      {"A\r\n\x1a" "B\nC\n", 0, false, true, "", false},
      {"A\nB\x1a\nC", 1, true, false, "AB", false},
      {std::string("A\0\nB", 4), 1, true, false, "AB", false},
  };
  for (const LineEndCase& c : cases) {
    for (std::size_t blockSize : {c.bytes.size() + 1, std::size_t{1}}) {
      const textio::LineEndScan scan = scanned(c.bytes, blockSize);
      const std::string where = "\"" + c.bytes + "\" in blocks of " + std::to_string(blockSize);
      EXPECT_EQ(scan.loneLineFeeds, c.loneLineFeeds) << where;
      EXPECT_EQ(scan.joinsLines, c.joinsLines) << where;
      EXPECT_EQ(scan.hasCarriageReturn, c.hasCarriageReturn) << where;
      if (c.joinsLines) {
        EXPECT_EQ(scan.sample, c.sample) << where;
        EXPECT_EQ(scan.sampleCut, c.sampleCut) << where;
      }
    }
  }
}

}  // namespace
