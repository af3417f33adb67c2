// The error trap: the one answer to every run-time failure.
//
// Once armed, a failure raised inside a guarded step abandons the rest of that
// step; the trap writes its two log lines and its screen line, and the run goes
// on with the next step. A failure before the trap is armed, or while the trap
// writes, is fatal: the message and a location go to standard output, every
// file is closed, and the program ends with status 255.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "dos/failure.h"
#include "textio/values.h"

namespace run {

void armErrorTrap();
bool errorTrapArmed();
// Disarms the trap (tests).
void disarmErrorTrap();

// Where the program is, for the location suffix of a fatal message.
void setLocation(std::string location);
// The location of a numbered step, "OPERATION step NUMBER", written into the
// text kept for it, whose room serves the next step.
void setStepLocation(std::string_view operation, std::string_view number);
const std::string& location();

// Enters the trap for a failure; fatal when the trap is not armed or a write of
// the trap itself fails.
void errorTrap(const dos::Failure& failure);

// Ends the program as a fatal run-time error with this failure's message.
[[noreturn]] void fatalEnd(const dos::Failure& failure);
// What a fatal end does last before it closes every file: the driver's
// settling of what the run leaves waiting (none by default).
void atFatalEnd(void (*last)());

// Thrown by fatalEnd() when a test has asked for it, in place of exiting.
struct FatalExit {
  int status;
  std::string message;
};
// Makes fatalEnd() throw FatalExit instead of ending the process (tests).
void throwOnFatal(bool enabled);

// Runs one step; a failure enters the trap. Returns whether the step
// completed without a failure.
template <class Step>
bool guarded(Step&& step) {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const dos::Failure& failure) {
    errorTrap(failure);
    return false;
  }
}

// A test of a condition: a failure enters the trap and the test counts as
// passed, so the guarded operations run.
template <class Test>
bool guardedTest(Test&& test) {
  try {
    return std::forward<Test>(test)();
  } catch (const dos::Failure& failure) {
    errorTrap(failure);
    return true;
  }
}

// One numbered step of an operation: named for the location of a fatal
// message, then run guarded.
template <class Body>
bool step(std::string_view operation, std::string_view number, Body&& body) {
  setStepLocation(operation, number);
  return guarded(std::forward<Body>(body));
}

// A tested condition of an operation, named and run as guardedTest.
template <class Test>
bool testStep(std::string_view operation, std::string_view number, Test&& test) {
  setStepLocation(operation, number);
  return guardedTest(std::forward<Test>(test));
}

// The test of a reading loop over a file: whether another value is to be read.
// A file that is not open (its opening failed, and the trap has run for that)
// or whose reading failed on the host ends the loop, so that a failing file
// never repeats the trap without end; a failure of the test itself enters the
// trap once and ends the loop as well.
inline bool moreToRead(int fileNumber) {
  try {
    return textio::valueLeft(fileNumber).value_or(false);
  } catch (const dos::Failure& failure) {
    errorTrap(failure);
    return false;
  }
}

}  // namespace run
