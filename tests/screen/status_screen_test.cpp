// The status screen operations on the program's console: the banner and the
// panel, the counter panel's values, row blanking, progress marks, cursor
// moves given as numbers, and where the run's messages end up when their
// texts are longer than the room left on a row.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dos/failure.h"
#include "screen/status_screen.h"
#include "screen/terminal.h"

namespace {

using namespace screen;

class StatusScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test run from a terminal must not draw on it.
    stopTerminal();
    console() = Console();
  }

  static std::string row(int r) { return console().rowText(r); }
  static std::string cells(int r, int first, int count) {
    return row(r).substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count));
  }
  static void expectCursor(int r, int c) {
    EXPECT_EQ(console().cursorRow(), r);
    EXPECT_EQ(console().cursorColumn(), c);
  }

  // The start-up screen as the run builds it, up to the panel labels.
  static void startUpScreen(const std::string& targetDirectory) {
    clearScreen();
    showTitleBanner();
    writeLine("Reading ZAPSWEEP.CFG file........");
    writeText("Reading Directory of ");
    writeText(targetDirectory);
    writeLine("");
    writeLine("Done !......");
    showPanelLabels();
  }
};

TEST_F(StatusScreenTest, TitleBannerIsABoxOf58Columns) {
  clearScreen();
  showTitleBanner();
  const std::string block(1, static_cast<char>(219));
  EXPECT_EQ(cells(1, 1, 58), " The Zapsweep Archive Cleaner" + std::string(28, ' ') + block);
  EXPECT_EQ(cells(2, 1, 58), " Version 4.00" + std::string(44, ' ') + block);
  for (int r = 3; r <= 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(cells(r, 1, 1), " ");
    EXPECT_NE(cells(r, 2, 1), " ");  // a notice is there
    EXPECT_EQ(cells(r, 58, 1), block);
  }
  EXPECT_EQ(cells(5, 1, 58), std::string(58, static_cast<char>(219)));
  for (int r = 1; r <= 5; ++r) EXPECT_EQ(cells(r, 59, 22), std::string(22, ' '));
  expectCursor(6, 1);
}

TEST_F(StatusScreenTest, PanelLabelsStandInColumns61To72) {
  startUpScreen("C:\\FILES");
  const char* labels[] = {" Total ZIPs:", "Doing File#:", "  Text Sigs:",
                          "Execom Sigs:", "  Filenames:", "Bad Volumes:"};
  for (int r = 1; r <= 6; ++r) EXPECT_EQ(cells(r, 61, 20), std::string(labels[r - 1]) + "        ");
  EXPECT_EQ(cells(6, 1, 34), "Reading ZAPSWEEP.CFG file........ ");
  EXPECT_EQ(cells(7, 1, 30), "Reading Directory of C:\\FILES ");
  EXPECT_EQ(cells(8, 1, 13), "Done !...... ");
  expectCursor(7, 1);
}

TEST_F(StatusScreenTest, PanelCountOfNineCharactersMovesToTheNextRow) {
  startUpScreen("C:\\FILES");
  moveCursor(1, 73);
  writeCountLine(123456);  // " 123456 " is 8 characters: columns 73 to 80
  EXPECT_EQ(cells(1, 73, 8), " 123456 ");
  expectCursor(2, 1);

  moveCursor(3, 73);
  writeCountLine(1234567);  // 9 characters: from column 1 of row 4
  EXPECT_EQ(cells(3, 61, 20), "  Text Sigs:        ");
  EXPECT_EQ(cells(4, 1, 10), " 1234567  ");
  expectCursor(5, 1);
}

TEST_F(StatusScreenTest, ArchiveNumberIsFollowedByABlankWithoutLineEnd) {
  startUpScreen("C:\\FILES");
  moveCursor(2, 73);
  writeCount(12);
  writeText(" ");
  EXPECT_EQ(cells(2, 61, 20), "Doing File#: 12     ");
  expectCursor(2, 78);

  // A count that fills the row leaves the blank to the next row.
  moveCursor(2, 73);
  writeCount(123456);
  writeText(" ");
  EXPECT_EQ(cells(2, 73, 8), " 123456 ");
  EXPECT_EQ(cells(3, 1, 1), " ");
  expectCursor(3, 2);
}

TEST_F(StatusScreenTest, LongTargetDirectoryPutsDoneOnRow9) {
  struct Case {
    std::size_t length;
    int doneRow;
  };
  for (Case c : {Case{59, 8}, Case{60, 9}}) {
    SCOPED_TRACE(c.length);
    console() = Console();
    const std::string dir = "C:\\" + std::string(c.length - 3, 'D');
    startUpScreen(dir);
    EXPECT_EQ(cells(c.doneRow, 1, 12), "Done !......");
    if (c.doneRow == 9) {
      EXPECT_EQ(cells(7, 1, 22), "Reading Directory of  ");
      EXPECT_EQ(cells(8, 1, 60), dir);
    } else {
      EXPECT_EQ(cells(7, 22, 59), dir);
    }
  }
}

TEST_F(StatusScreenTest, LongTestingLineWrapsOntoRow13AndStaysThere) {
  const std::string member(80, 'M');  // a member path of 80 characters
  blankRows(12, 1);
  moveCursor(12, 1);
  writeText("  Testing " + member + " found in ");
  writeLine("GAME.ZIP");
  EXPECT_EQ(cells(12, 1, 10), "  Testing ");
  EXPECT_EQ(cells(13, 1, 30), std::string(10, 'M') + " found in GAME.ZIP  ");
  expectCursor(14, 1);

  blankRows(12, 1);
  EXPECT_EQ(row(12), std::string(79, ' ') + "M");  // column 80 is not blanked
  EXPECT_EQ(cells(13, 11, 18), " found in GAME.ZIP");
  blankRows(11, 4);
  EXPECT_EQ(row(13), std::string(80, ' '));
}

TEST_F(StatusScreenTest, ArchiveNameThatDoesNotFitStartsOnTheNextRow) {
  const std::string member(58, 'M');
  moveCursor(12, 1);
  writeText("         Testing " + member + " found in ");
  // 17 + 58 + 10 = 85 characters: wrapped, the cursor at row 13, column 6.
  expectCursor(13, 6);
  const std::string archive(76, 'A');  // room is 75
  writeLine(archive);
  EXPECT_EQ(cells(13, 1, 6), "d in  ");
  EXPECT_EQ(cells(14, 1, 76), archive);
  expectCursor(15, 1);
}

TEST_F(StatusScreenTest, ByteCounterAndErrorLineAfterAMemberTest) {
  blankRows(12, 1);
  moveCursor(12, 1);
  writeText("         Testing BBSAD.COM found in ");
  writeLine("GAME.ZIP");
  for (int k = 1; k <= 301; ++k) {
    moveCursor(12, 1);
    writeCountLine(static_cast<float>(k));
  }
  EXPECT_EQ(cells(12, 1, 20), " 301     Testing BBS");
  expectCursor(13, 1);
  // The error trap writes wherever the cursor is.
  writeText(" ***** An Error Occured with ");
  writeText("BBSAD.COM");
  writeText(" in ");
  writeLine("GAME.ZIP");
  EXPECT_EQ(cells(13, 1, 51), " ***** An Error Occured with BBSAD.COM in GAME.ZIP ");
}

TEST_F(StatusScreenTest, BlankRowsLeavesColumn80) {
  for (int r = 10; r <= 15; ++r) {
    moveCursor(r, 1);
    writeText(std::string(80, 'z'));
  }
  blankRows(11, 4);
  EXPECT_EQ(row(10), std::string(80, 'z'));
  for (int r = 11; r <= 14; ++r) EXPECT_EQ(row(r), std::string(79, ' ') + "z");
  EXPECT_EQ(row(15), std::string(80, 'z'));
  expectCursor(15, 1);
}

TEST_F(StatusScreenTest, ProgressMarksGoToRow12Column1) {
  moveCursor(12, 1);
  writeLine("  Testing A.TXT found in B.ZIP");
  showProgressMark(kMarkBefore);
  EXPECT_EQ(static_cast<unsigned char>(row(12)[0]), 254);
  EXPECT_EQ(cells(12, 2, 9), " Testing ");
  showProgressMark(kMarkAfter);
  EXPECT_EQ(static_cast<unsigned char>(row(12)[0]), 176);
  expectCursor(13, 1);
}

TEST_F(StatusScreenTest, MoveCursorRoundsToNearestEvenBeforeTheRangeCheck) {
  struct Case {
    double row, column;
    int r, c;  // 0: an illegal function call
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1.4, 1.6, 1, 2},   {2.5, 3.5, 2, 4},   {0.6, 79.5, 1, 80}, {25.4, 80.4, 25, 80},
      {24.5, 1, 24, 1},   {0.5, 1, 0, 0},     {25.5, 1, 0, 0},    {1, 80.5, 1, 80},
      {1, 80.6, 0, 0},    {1, 0.4, 0, 0},     {-1, 1, 0, 0},      {nan, 1, 0, 0},
      {1, nan, 0, 0},     {1e300, 1, 0, 0},   {1, -1e300, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    moveCursor(7, 7);
    if (c.r == 0) {
      try {
        moveCursor(c.row, c.column);
        ADD_FAILURE() << "no failure";
      } catch (const dos::Failure& f) {
        EXPECT_EQ(f.kind(), dos::FailureKind::IllegalFunctionCall);
        EXPECT_STREQ(dos::messageText(f.kind()), "Illegal function call");
      }
      expectCursor(7, 7);
    } else {
      moveCursor(c.row, c.column);
      expectCursor(c.r, c.c);
    }
  }
}

TEST_F(StatusScreenTest, BlankRowsFromAnIllegalRowFailsBeforeWriting) {
  moveCursor(3, 3);
  EXPECT_THROW(blankRows(0, 2), dos::Failure);
  expectCursor(3, 3);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), std::string(80, ' '));
}

TEST_F(StatusScreenTest, CommandOutputLeftOnRow25GetsALineEnd) {
  moveCursor(24, 1);
  showCommandOutput("Volume in drive C has no label\r\n");  // scrolls
  expectCursor(24, 1);
  endCommandOutput();
  expectCursor(24, 1);
  moveCursor(25, 1);
  showCommandOutput("x");
  endCommandOutput();
  expectCursor(24, 1);
  EXPECT_EQ(cells(22, 1, 30), "Volume in drive C has no label");
  EXPECT_EQ(cells(25, 1, 2), "x ");
}

TEST_F(StatusScreenTest, ClosingScreenWithNoArchives) {
  // No archive processed: the cursor is in column 1 of row 7 after the last
  // panel count, and an error there overwrites the start of row 7.
  startUpScreen("C:\\FILES");
  moveCursor(1, 73);
  writeCountLine(0);
  for (int r = 3; r <= 6; ++r) {
    moveCursor(r, 73);
    writeCountLine(10);
  }
  expectCursor(7, 1);
  writeText(" ***** An Error Occured with ");
  writeText("");
  writeText(" in ");
  writeLine("");
  EXPECT_EQ(cells(7, 1, 34), " ***** An Error Occured with  in  ");
  expectCursor(8, 1);
}

}  // namespace
