// The console model: where texts land (the fit rule, wrapping at column 80,
// the pending column 81), how line ends scroll rows 1 to 24 and leave row 25
// alone, the count format, cursor moves out of range, and what outside
// commands print.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dos/failure.h"
#include "screen/console.h"

namespace {

using screen::Console;

// Every cell of rows 1 to 25 marked with a letter of its row, so that a test
// sees which rows moved.
Console markedConsole() {
  Console con;
  for (int r = 1; r <= Console::kRows; ++r) {
    con.moveCursor(r, 1);
    con.writeText(std::string(80, static_cast<char>('A' + r - 1)));
  }
  return con;
}

std::string rowOf(char c) { return std::string(80, c); }

TEST(ConsoleTest, StartsBlankWithTheCursorHome) {
  Console con;
  EXPECT_EQ(con.cursorRow(), 1);
  EXPECT_EQ(con.cursorColumn(), 1);
  for (int r = 1; r <= Console::kRows; ++r) EXPECT_EQ(con.rowText(r), rowOf(' '));
}

struct FitCase {
  int column;           // where the cursor is before the text
  std::size_t length;   // length of the text of x's
  int startRow;         // where the first character lands
  int startColumn;
  int endRow;           // the cursor afterwards
  int endColumn;
};

class FitRuleTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitRuleTest, TextStartsWhereItFitsThenWraps) {
  const FitCase& c = GetParam();
  Console con;
  con.moveCursor(5, c.column);
  con.writeText(std::string(c.length, 'x'));
  if (c.length > 0) {
    EXPECT_EQ(con.at(c.startRow, c.startColumn), 'x');
  }
  if (c.startColumn > 1) {
    EXPECT_EQ(con.at(c.startRow, c.startColumn - 1), ' ');
  }
  EXPECT_EQ(con.cursorRow(), c.endRow);
  EXPECT_EQ(con.cursorColumn(), c.endColumn);
  // Nothing was written on row 5 when the text moved to the next row.
  if (c.startRow == 6) {
    EXPECT_EQ(con.rowText(5), rowOf(' '));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitRuleTest,
    ::testing::Values(
        FitCase{1, 80, 5, 1, 5, 81},    // a full row leaves the move pending
        FitCase{1, 81, 5, 1, 6, 2},     // from column 1 a long text wraps
        FitCase{73, 8, 5, 73, 5, 81},   // exactly the room left: stays
        FitCase{73, 9, 6, 1, 6, 10},    // one more: starts on the next row
        FitCase{40, 41, 5, 40, 5, 81},
        FitCase{40, 42, 6, 1, 6, 43},
        FitCase{80, 1, 5, 80, 5, 81},
        FitCase{80, 2, 6, 1, 6, 3},
        FitCase{1, 0, 5, 1, 5, 1},      // an empty text writes nothing
        FitCase{1, 256, 5, 1, 8, 17},   // 256 from column 1: three rows and 16
        FitCase{2, 256, 6, 1, 9, 17},   // 256 not from column 1: next row first
        FitCase{1, 300, 5, 1, 8, 61}));

TEST(ConsoleTest, PendingColumnMakesTheNextTextOrLineEndMoveOneRow) {
  Console con;
  con.moveCursor(3, 1);
  con.writeText(rowOf('a'));
  ASSERT_EQ(con.cursorColumn(), 81);
  con.lineEnd();
  EXPECT_EQ(con.cursorRow(), 4);
  EXPECT_EQ(con.cursorColumn(), 1);

  con.moveCursor(3, 75);
  con.writeText("123456");  // ends in column 80
  con.writeText("");        // an empty text keeps the move pending
  EXPECT_EQ(con.cursorColumn(), 81);
  con.writeText("z");       // no room left at column 81
  EXPECT_EQ(con.at(4, 1), 'z');
  EXPECT_EQ(con.cursorRow(), 4);
  EXPECT_EQ(con.cursorColumn(), 2);
}

TEST(ConsoleTest, LineEndOnRow24Or25ScrollsRowsOneTo24Only) {
  for (int fromRow : {24, 25}) {
    SCOPED_TRACE(fromRow);
    Console con = markedConsole();
    con.moveCursor(fromRow, 7);
    con.lineEnd();
    EXPECT_EQ(con.cursorRow(), 24);
    EXPECT_EQ(con.cursorColumn(), 1);
    EXPECT_EQ(con.rowText(1), rowOf('B'));
    EXPECT_EQ(con.rowText(23), rowOf('X'));
    EXPECT_EQ(con.rowText(24), rowOf(' '));
    EXPECT_EQ(con.rowText(25), rowOf('Y'));
  }
  Console con = markedConsole();
  con.moveCursor(23, 1);
  con.lineEnd();
  EXPECT_EQ(con.cursorRow(), 24);
  EXPECT_EQ(con.rowText(1), rowOf('A'));  // no scroll from row 23
}

TEST(ConsoleTest, WrappingPastRow24Scrolls) {
  Console con = markedConsole();
  con.moveCursor(24, 79);
  con.writeText("12");  // fits exactly: columns 79 and 80
  con.writeText("3");   // no room: line end, which scrolls
  EXPECT_EQ(con.rowText(1), rowOf('B'));
  EXPECT_EQ(con.rowText(23).substr(78), "12");
  EXPECT_EQ(con.rowText(24), "3" + std::string(79, ' '));
  EXPECT_EQ(con.rowText(25), rowOf('Y'));

  // A text written on row 25 wraps into the window, not below it.
  con.moveCursor(25, 1);
  con.writeText(std::string(81, 'w'));
  EXPECT_EQ(con.rowText(25), rowOf('w'));
  EXPECT_EQ(con.rowText(24), "w" + std::string(79, ' '));
  EXPECT_EQ(con.rowText(23), "3" + std::string(79, ' '));
  EXPECT_EQ(con.cursorRow(), 24);
  EXPECT_EQ(con.cursorColumn(), 2);
}

TEST(ConsoleTest, ATextFromColumnOneLandsAsItsCharactersOneByOne) {
  // From column 1 the fit rule moves nothing, and a character alone moves on
  // only from the pending column: the two must fill the same cells.
  for (const int row : {1, 12, 23, 24, 25}) {
    for (const std::size_t length : {1u, 79u, 80u, 81u, 159u, 160u, 161u, 255u, 256u, 400u, 2100u}) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 23));
      Console whole = markedConsole();
      Console single = markedConsole();
      whole.moveCursor(row, 1);
      single.moveCursor(row, 1);
      whole.writeText(text);
      for (const char c : text) single.writeText(std::string_view(&c, 1));
      for (int r = 1; r <= Console::kRows; ++r)
        EXPECT_EQ(whole.rowText(r), single.rowText(r)) << "row " << r << " after " << length << " from row " << row;
      EXPECT_EQ(whole.cursorRow(), single.cursorRow()) << length << " from row " << row;
      EXPECT_EQ(whole.cursorColumn(), single.cursorColumn()) << length << " from row " << row;
    }
  }
}

TEST(ConsoleTest, ClearBlanksTheWindowButNotRow25) {
  Console con = markedConsole();
  con.clear();
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(con.rowText(r), rowOf(' '));
  EXPECT_EQ(con.rowText(25), rowOf('Y'));
  EXPECT_EQ(con.cursorRow(), 1);
  EXPECT_EQ(con.cursorColumn(), 1);
}

TEST(ConsoleTest, MoveCursorOutsideTheScreenIsAnIllegalFunctionCall) {
  const int bad[][2] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-3, 5}, {25, 81}};
  Console con;
  con.moveCursor(25, 80);
  for (const auto& p : bad) {
    SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
    try {
      con.moveCursor(p[0], p[1]);
      ADD_FAILURE() << "no failure";
    } catch (const dos::Failure& f) {
      EXPECT_EQ(f.kind(), dos::FailureKind::IllegalFunctionCall);
    }
    EXPECT_EQ(con.cursorRow(), 25);
    EXPECT_EQ(con.cursorColumn(), 80);
  }
}

struct CountCase {
  float value;
  const char* text;
};

class CountFormatTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountFormatTest, Formats) {
  EXPECT_EQ(screen::countText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountFormatTest,
    ::testing::Values(
        CountCase{0.0f, " 0 "}, CountCase{-0.0f, " 0 "}, CountCase{5.0f, " 5 "},
        CountCase{123.0f, " 123 "}, CountCase{1000000.0f, " 1000000 "},
        CountCase{9999999.0f, " 9999999 "}, CountCase{10000000.0f, " 1E+07 "},
        CountCase{12345678.0f, " 1.234568E+07 "},
        // Seven digits kept, the eighth rounded half up (not half to even).
        CountCase{12345665.0f, " 1.234567E+07 "},
        CountCase{12345650.0f, " 1.234565E+07 "},
        // 16777217 is no single-precision value: the count is 16777216.
        CountCase{16777217.0f, " 1.677722E+07 "},
        CountCase{99999999.0f, " 1E+08 "},  // rounds up to the next power of ten
        CountCase{123456789012.0f, " 1.234568E+11 "},
        CountCase{std::numeric_limits<float>::max(), " 3.402823E+38 "},
        CountCase{-5.0f, "-5 "}, CountCase{-12345678.0f, "-1.234568E+07 "},
        CountCase{2.5f, " 2.5 "}, CountCase{8388607.5f, " 8388608 "}));

TEST(CountFormatTest, EveryWholeNumberBelowTenMillionIsWrittenInFull) {
  for (int v : {1, 9, 10, 99, 100, 65535, 65536, 999999, 1234567, 8388609}) {
    EXPECT_EQ(screen::countText(static_cast<float>(v)), " " + std::to_string(v) + " ");
  }
}

// Outside commands: CR LF, lone CR and lone LF are each one line end, other
// bytes are written as they come, wrapping at column 80 with no fit rule.
struct OutputCase {
  const char* name;
  std::string bytes;
  int endRow;
  int endColumn;
  std::string row10;
  std::string row11;
};

class CommandOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CommandOutputTest, LandsAtTheCursor) {
  const OutputCase& c = GetParam();
  Console con;
  con.moveCursor(10, 1);
  con.writeCommandOutput(c.bytes);
  EXPECT_EQ(con.cursorRow(), c.endRow);
  EXPECT_EQ(con.cursorColumn(), c.endColumn);
  auto padded = [](std::string s) {
    s.resize(80, ' ');
    return s;
  };
  EXPECT_EQ(con.rowText(10), padded(c.row10));
  EXPECT_EQ(con.rowText(11), padded(c.row11));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandOutputTest,
    ::testing::Values(
        OutputCase{"CrLf", "AB\r\nCD", 11, 3, "AB", "CD"},
        OutputCase{"LoneCr", "AB\rCD", 11, 3, "AB", "CD"},
        OutputCase{"LoneLf", "AB\nCD", 11, 3, "AB", "CD"},
        OutputCase{"CrCrLf", "AB\r\r\nCD", 12, 3, "AB", ""},
        OutputCase{"LfCr", "AB\n\rCD", 12, 3, "AB", ""},
        OutputCase{"ControlBytesAreCharacters", std::string("\x07\t\x1b\0", 4), 10, 5,
                   std::string("\x07\t\x1b\0", 4), ""},
        OutputCase{"Wraps", std::string(83, 'x'), 11, 4, std::string(80, 'x'), "xxx"},
        OutputCase{"FullRowThenCrLfIsOneRow", std::string(80, 'x') + "\r\nA", 11, 2,
                   std::string(80, 'x'), "A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandOutputTest, HasNoFitRule) {
  Console con;
  con.moveCursor(10, 70);
  con.writeCommandOutput(std::string(20, 'y'));
  EXPECT_EQ(con.rowText(10).substr(69), std::string(11, 'y'));
  EXPECT_EQ(con.rowText(11).substr(0, 10), std::string(9, 'y') + " ");
}

TEST(CommandOutputTest, CrLfSplitBetweenTwoPiecesIsOneLineEnd) {
  Console con;
  con.moveCursor(10, 1);
  con.writeCommandOutput("AB\r");
  con.writeCommandOutput("\nCD");
  EXPECT_EQ(con.cursorRow(), 11);
  EXPECT_EQ(con.rowText(11).substr(0, 2), "CD");

  // Anything else between them makes the LF a line end of its own.
  con.writeCommandOutput("\r");
  con.endCommandOutput();
  con.writeCommandOutput("\nEF");
  EXPECT_EQ(con.cursorRow(), 13);
}

TEST(CommandOutputTest, EndMakesALineEndOnlyBelowRow24) {
  Console con = markedConsole();
  con.moveCursor(24, 5);
  con.endCommandOutput();
  EXPECT_EQ(con.cursorRow(), 24);
  EXPECT_EQ(con.cursorColumn(), 5);

  con.moveCursor(25, 1);
  con.writeCommandOutput("row 25");
  con.endCommandOutput();
  EXPECT_EQ(con.cursorRow(), 24);
  EXPECT_EQ(con.cursorColumn(), 1);
  EXPECT_EQ(con.rowText(1), rowOf('B'));
  EXPECT_EQ(con.rowText(25).substr(0, 7), "row 25Y");
}

TEST(ConsoleTest, VersionMovesWithEveryChange) {
  Console con;
  auto v = con.version();
  con.writeText("a");
  EXPECT_NE(con.version(), v);
  v = con.version();
  con.moveCursor(3, 3);
  EXPECT_NE(con.version(), v);
  v = con.version();
  con.lineEnd();
  EXPECT_NE(con.version(), v);
  v = con.version();
  con.writeCommandOutput("b");
  EXPECT_NE(con.version(), v);
  v = con.version();
  con.clear();
  EXPECT_NE(con.version(), v);
}

}  // namespace
