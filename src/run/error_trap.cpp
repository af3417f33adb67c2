#include "run/error_trap.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "dos/files.h"
#include "dos/drive.h"
#include "run/report.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "screen/terminal.h"
#include "textio/values.h"

namespace run {
namespace {

enum class TrapState { NotArmed, Idle, Running };

TrapState trapState = TrapState::NotArmed;
std::string currentLocation = "start";
// A numbered step's location, kept as its characters while they fit: the
// text is made only when it is asked for, which most steps never are.
char stepLocation[96];
std::size_t stepLocationLength = 0;
bool stepLocationPending = false;
bool fatalThrows = false;
void (*lastBeforeFatalEnd)() = nullptr;

// "Hit any key to return to system": only when a person sits at the console.
void waitForKey() {
  screen::writeLine("Hit any key to return to system");
  screen::finishTerminal();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tcflush(STDIN_FILENO, TCIFLUSH);
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char key;
    [[maybe_unused]] ssize_t got = read(STDIN_FILENO, &key, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  std::fputs("\r\n", stdout);
}

// What failed, for the line on standard error: the message and what the
// failure names.
std::string failureText(const dos::Failure& failure) {
  std::string text = dos::messageText(failure.kind());
  if (!failure.detail().empty()) text += ": " + failure.detail();
  return text;
}

// A failure counts against the phase the run is in: start-up's are told at
// once, the archive's first one when the archive is done with, and those of
// the finish only in the log.
void noteFailure(const dos::Failure& failure) {
  RunState& s = state();
  switch (s.phase) {
    case RunState::Phase::StartUp:
      s.startUpFailed = true;
      report(failureText(failure) + " (" + location() + ")");
      break;
    case RunState::Phase::Archive:
      if (s.archiveFailure.empty())
        s.archiveFailure = failureText(failure) + " (" + location() + ")";
      else
        s.laterArchiveFailures += 1;
      break;
    case RunState::Phase::Finish:
      break;
  }
}

// What to look at when start-up cannot go on, by where it stopped: the host
// path behind the DOS name, and the variable or file that sets it.
std::string fatalAdvice(const std::string& cause) {
  const auto hostOf = [](const std::string& dosPath) {
    dos::ResolvedPath where;
    return dos::tryResolvePath(dosPath, where) ? where.hostPath : std::string("(no host path)");
  };
  const std::string because = cause.empty() ? std::string() : " (" + cause + ")";
  if (location() == "startUp step 1" || location() == "start")
    return "the work drive C: could not be set up" + because +
           "; ZAPSWEEP_DRIVE names its directory (the current directory when unset)";
  if (location() == "startUp step 2")
    return "no work area at " + hostOf("C:\\ZAPSWEEP") + because +
           "; ZAPSWEEP_DRIVE must name the directory that holds ZAPSWEEP";
  if (location() == "startUp step 7")
    return "the configuration " + hostOf("C:\\ZAPSWEEP\\ZAPSWEEP.CFG") + " could not be read" + because +
           "; it needs five lines, each ended by CR LF";
  if (location() == "startUp step 8")
    return "the run log " + state().runLogPath + " (" + hostOf(state().runLogPath) + ") could not be opened" +
           because + "; line 2 of ZAPSWEEP.CFG names it";
  return cause.empty() ? std::string() : "what failed: " + cause;
}

// The cause of the failure that the trap could not record, when there was one.
std::string trappedCause;

}  // namespace

void armErrorTrap() { trapState = TrapState::Idle; }
bool errorTrapArmed() { return trapState != TrapState::NotArmed; }
void disarmErrorTrap() { trapState = TrapState::NotArmed; }

void setLocation(std::string where) {
  stepLocationPending = false;
  currentLocation = std::move(where);
}
void setStepLocation(std::string_view operation, std::string_view number) {
  constexpr std::string_view between = " step ";
  const std::size_t length = operation.size() + between.size() + number.size();
  if (length > sizeof stepLocation) {
    setLocation(std::string(operation) + std::string(between) + std::string(number));
    return;
  }
  char* at = stepLocation;
  std::memcpy(at, operation.data(), operation.size());
  at += operation.size();
  std::memcpy(at, between.data(), between.size());
  at += between.size();
  std::memcpy(at, number.data(), number.size());
  stepLocationLength = length;
  stepLocationPending = true;
}
const std::string& location() {
  if (stepLocationPending) {
    currentLocation.assign(stepLocation, stepLocationLength);
    stepLocationPending = false;
  }
  return currentLocation;
}

void throwOnFatal(bool enabled) { fatalThrows = enabled; }

void atFatalEnd(void (*last)()) { lastBeforeFatalEnd = last; }

void errorTrap(const dos::Failure& failure) {
  if (trapState != TrapState::Idle) fatalEnd(failure);
  trapState = TrapState::Running;
  trappedCause = failureText(failure);
  try {
    writeLogLine("**** An error occured with the above file");
    writeLogLine(" Please investigate and remove file from testing, and re-start");
    screen::writeText(" ***** An Error Occured with ");
    screen::writeText(currentMember());
    screen::writeText(" in ");
    screen::writeLine(state().currentArchive);
    noteFailure(failure);
  } catch (const dos::Failure& own) {
    // The trap could not record the failure: that ends the run.
    fatalEnd(own);
  }
  trappedCause.clear();
  trapState = TrapState::Idle;
}

void fatalEnd(const dos::Failure& failure) {
  const std::string message = std::string(dos::messageText(failure.kind())) + " in " + location();
  // The message lands on the console at its cursor; when the console is not
  // drawn on a terminal it goes to standard output as plain text.
  screen::console().lineEnd();
  screen::console().writeText(message);
  screen::console().lineEnd();
  if (!screen::terminalActive()) {
    std::fputs(("\n" + message + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  // Standard error says what to mend, unless a line has said it already.
  if (!state().fatalExplained) {
    const std::string advice =
        fatalAdvice(trappedCause.empty() || trappedCause == failureText(failure) ? failureText(failure)
                                                                                  : trappedCause);
    report(message + (advice.empty() ? "" : ": " + advice));
  }
  try {
    if (lastBeforeFatalEnd != nullptr) lastBeforeFatalEnd();
  } catch (const dos::Failure&) {
    // As below: the run is ending with the failure above, and what could not
    // be settled is left for the next start-up.
  }
  try {
    dos::closeAllFiles();
  } catch (const dos::Failure&) {
    // The run is ending with the failure above; a file that cannot be flushed
    // now has nowhere left to be reported.
  }
  trapState = TrapState::NotArmed;
  if (fatalThrows) {
    throw FatalExit{255, message};
  }
  // The key prompt only where the screen is drawn: on a terminal that does
  // not show it, nobody would see what the program waits for.
  if (isatty(STDIN_FILENO) && screen::terminalActive()) waitForKey();
  screen::finishTerminal();
  std::fflush(stdout);
  std::_Exit(255);
}

}  // namespace run
