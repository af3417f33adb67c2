#include "run/error_trap.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "dos/files.h"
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
bool fatalThrows = false;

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

}  // namespace

void armErrorTrap() { trapState = TrapState::Idle; }
bool errorTrapArmed() { return trapState != TrapState::NotArmed; }
void disarmErrorTrap() { trapState = TrapState::NotArmed; }

void setLocation(std::string where) { currentLocation = std::move(where); }
const std::string& location() { return currentLocation; }

void throwOnFatal(bool enabled) { fatalThrows = enabled; }

void errorTrap(const dos::Failure& failure) {
  if (trapState != TrapState::Idle) fatalEnd(failure);
  trapState = TrapState::Running;
  try {
    writeLogLine("**** An error occured with the above file");
    writeLogLine(" Please investigate and remove file from testing, and re-start");
    screen::writeText(" ***** An Error Occured with ");
    screen::writeText(currentMember());
    screen::writeText(" in ");
    screen::writeLine(state().currentArchive);
  } catch (const dos::Failure& own) {
    // The trap could not record the failure: that ends the run.
    fatalEnd(own);
  }
  trapState = TrapState::Idle;
}

void fatalEnd(const dos::Failure& failure) {
  const std::string message = std::string(dos::messageText(failure.kind())) + " in " + currentLocation;
  // The message lands on the console at its cursor; when the console is not
  // drawn on a terminal it goes to standard output as plain text.
  screen::console().lineEnd();
  screen::console().writeText(message);
  screen::console().lineEnd();
  if (!screen::terminalActive()) {
    std::fputs(("\n" + message + "\n").c_str(), stdout);
    std::fflush(stdout);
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

bool moreToRead(int fileNumber) {
  if (!dos::isOpen(fileNumber) || dos::readFailed(fileNumber)) return false;
  try {
    return !textio::atEnd(fileNumber);
  } catch (const dos::Failure& failure) {
    errorTrap(failure);
    return false;
  }
}

}  // namespace run
