// The error trap: a failing step is abandoned, the trap writes its two log
// lines and its screen line, and the run goes on; a loop over a file that did
// not open ends after one trap; a failure the trap cannot record is fatal.
#include <gtest/gtest.h>

#include "dos/files.h"
#include "program/program_drive.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "textio/values.h"

namespace {

using program_test::kTrapLines;

class ErrorTrap : public program_test::ProgramDrive {};

TEST_F(ErrorTrap, FailedStepIsAbandonedLoggedAndTheRunGoesOn) {
  run::state().currentArchive = "GAME.ZIP";
  run::state().listingFields[8] = "BBSAD.COM";
  screen::moveCursor(13, 1);
  int reached = 0;
  EXPECT_FALSE(run::guarded([&] {
    reached = 1;
    dos::fail(dos::FailureKind::FileNotFound);
    reached = 2;
  }));
  EXPECT_TRUE(run::guarded([&] { reached = 3; }));
  EXPECT_EQ(reached, 3);
  EXPECT_EQ(log(), kTrapLines);
  EXPECT_EQ(screen::console().rowText(13).substr(0, 50), " ***** An Error Occured with BBSAD.COM in GAME.ZIP");
  EXPECT_EQ(screen::console().cursorRow(), 14);
}

TEST_F(ErrorTrap, FailedTestCountsAsPassed) {
  EXPECT_TRUE(run::guardedTest([]() -> bool { dos::fail(dos::FailureKind::Overflow); }));
  EXPECT_FALSE(run::guardedTest([] { return false; }));
  EXPECT_EQ(log(), kTrapLines);
}

TEST_F(ErrorTrap, LoopOverAFileThatDidNotOpenEndsAfterOneTrap) {
  run::guarded([] { dos::openFile(7, "\\ZAPSWEEP\\MISSING.LST", dos::OpenMode::Input); });
  int passes = 0;
  while (run::moreToRead(7) && passes < 5) {
    ++passes;
    run::guarded([] { textio::readValue(7); });
  }
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(log(), kTrapLines);
}

TEST_F(ErrorTrap, LoopTestOfAFileOpenForWritingTrapsOnceAndEnds) {
  dos::openFile(7, "\\ZAPSWEEP\\OUT.LST", dos::OpenMode::Output);
  dos::writeBytes(7, "a,b\r\n");
  EXPECT_FALSE(run::moreToRead(7));
  EXPECT_EQ(log(), kTrapLines);
  // The end test itself says why.
  try {
    textio::atEnd(7);
    ADD_FAILURE() << "an end test on a file open for writing";
  } catch (const dos::Failure& f) {
    EXPECT_EQ(f.kind(), dos::FailureKind::BadFileMode);
  }
  dos::closeFile(7);
  // A file open for reading is read up to its end, and a closed one is not
  // read at all.
  writeFile("ZAPSWEEP/IN.LST", "a,b\r\n");
  dos::openFile(7, "\\ZAPSWEEP\\IN.LST", dos::OpenMode::Input);
  int values = 0;
  while (run::moreToRead(7) && values < 5) {
    ++values;
    run::guarded([] { textio::skipValue(7); });
  }
  EXPECT_EQ(values, 2);
  dos::closeFile(7);
  EXPECT_FALSE(run::moreToRead(7));
  EXPECT_EQ(log(), kTrapLines);
}

TEST_F(ErrorTrap, TwoFailuresGiveTwoPairsAndTwoScreenLines) {
  screen::moveCursor(11, 1);
  run::guarded([] { dos::fail(dos::FailureKind::PathNotFound); });
  run::guarded([] { dos::fail(dos::FailureKind::PathNotFound); });
  EXPECT_EQ(log(), kTrapLines + kTrapLines);
  EXPECT_EQ(screen::console().rowText(11).substr(0, 33), " ***** An Error Occured with  in ");
  EXPECT_EQ(screen::console().rowText(12).substr(0, 33), " ***** An Error Occured with  in ");
}

TEST_F(ErrorTrap, FailureTheTrapCannotLogIsFatalWithItsOwnMessage) {
  dos::closeFile(run::kRunLogFile);
  try {
    run::guarded([] { dos::fail(dos::FailureKind::FileNotFound); });
    ADD_FAILURE() << "expected a fatal end";
  } catch (const run::FatalExit& fatal) {
    EXPECT_EQ(fatal.status, 255);
    EXPECT_EQ(fatal.message.rfind("Bad file name or number in ", 0), 0u) << fatal.message;
  }
}

// What the driver leaves to settle before a fatal end (the directory flush
// that commits wait for) runs, and a failure of it does not change the end.
int settledAtFatalEnd = 0;

TEST_F(ErrorTrap, AFatalEndSettlesWhatTheRunLeavesWaitingFirst) {
  settledAtFatalEnd = 0;
  run::atFatalEnd([] {
    ++settledAtFatalEnd;
    dos::fail(dos::FailureKind::DeviceIOError);
  });
  struct Restore {
    ~Restore() { run::atFatalEnd(nullptr); }
  } restore;
  dos::closeFile(run::kRunLogFile);
  try {
    run::guarded([] { dos::fail(dos::FailureKind::FileNotFound); });
    ADD_FAILURE() << "expected a fatal end";
  } catch (const run::FatalExit& fatal) {
    EXPECT_EQ(fatal.status, 255);
    EXPECT_EQ(fatal.message.rfind("Bad file name or number in ", 0), 0u) << fatal.message;
  }
  EXPECT_EQ(settledAtFatalEnd, 1);
}

TEST_F(ErrorTrap, FailureBeforeTheTrapIsArmedIsFatalWithItsOwnMessage) {
  run::disarmErrorTrap();
  try {
    run::guarded([] { dos::fail(dos::FailureKind::PathNotFound); });
    ADD_FAILURE() << "expected a fatal end";
  } catch (const run::FatalExit& fatal) {
    EXPECT_EQ(fatal.message.rfind("Path not found in ", 0), 0u) << fatal.message;
  }
}

}  // namespace
