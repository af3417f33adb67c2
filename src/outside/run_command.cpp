#include "outside/run_command.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/ascii.h"
#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/interrupt.h"
#include "outside/shell.h"
#include "screen/status_screen.h"
#include "screen/terminal.h"

extern char** environ;

namespace outside {
namespace {

// Whether COMSPEC names the command interpreter this program carries within
// itself: unset, or a file called COMMAND.COM in any directory and any case.
bool builtInInterpreter(const char* comspec) {
  if (comspec == nullptr) return true;
  std::string name(comspec);
  const std::size_t slash = name.find_last_of("\\/:");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return dos::sameIgnoringCase(name, "COMMAND.COM");
}

// Characters that no DOS name holds and that a host interpreter would read as
// syntax: such outside text never reaches one.
bool holdsForbiddenCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 32 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '|' || c == '&' || c == ';' ||
        c == '`' || c == '$' || c == '\'' || c == '*' || c == '?' || c == '(' || c == ')' || c == '%' ||
        c == '^' || c == '!') {
      return true;
    }
  }
  return false;
}

// Holds the stop signals back for as long as it lives.
class StopSignalsHeldBack {
 public:
  StopSignalsHeldBack() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signalNumber);
    pthread_sigmask(SIG_BLOCK, &stops, &before_);
  }
  ~StopSignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  StopSignalsHeldBack(const StopSignalsHeldBack&) = delete;
  StopSignalsHeldBack& operator=(const StopSignalsHeldBack&) = delete;
  // The signal mask of the waits: the one from before, which lets them in.
  const sigset_t& admitted() const { return before_; }

 private:
  sigset_t before_;
};

// Waits on a running command with the stop signals let in, and passes the
// first stop on to the command, once.
struct PassedOnStop {
  pid_t child;
  const sigset_t& admitted;
  bool passedOn;

  void passOn() {
    if (passedOn || !dos::stopRequested()) return;
    kill(child, dos::stopSignal());
    passedOn = true;
  }
  // Until the descriptor can be read (or polling it fails).
  void waitFor(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
      passOn();
      const int r = ppoll(&p, 1, nullptr, &admitted);
      if (r > 0 || (r < 0 && errno != EINTR)) return;
    }
  }
  // Until the command has ended; waitpid() then returns at once.
  void waitForEnd() {
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (ended >= 0) {
      waitFor(ended);
      close(ended);
      return;
    }
    // A kernel without process descriptors: look every few milliseconds.
    const timespec pause{0, 5 * 1000 * 1000};
    siginfo_t info{};
    for (;;) {
      passOn();
      info.si_pid = 0;
      if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno != EINTR) return;
      if (info.si_pid == child) return;
      ppoll(nullptr, 0, &pause, &admitted);
    }
  }
};

void runHostInterpreter(const char* comspec, const CommandLine& line) {
  for (const std::string& part : line.outsideParts) {
    if (holdsForbiddenCharacter(part)) dos::fail(dos::FailureKind::BadFileName, part);
  }
  const std::string directory = dos::resolvePath(".").hostPath;
  const std::string text = line.text();

  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) dos::fail(dos::FailureKind::OutOfMemory, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  std::string program(comspec);
  std::string slashC = "/C";
  char* argv[] = {program.data(), slashC.data(), const_cast<char*>(text.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    dos::fail(spawned == ENOMEM ? dos::FailureKind::OutOfMemory : dos::FailureKind::IllegalFunctionCall,
              "cannot start " + program);
  }
  // From here the stop signals get in only while the program waits: none can
  // come between a look at the stop record and the wait, and one that comes
  // is passed on to the command, which is then waited for as usual.
  StopSignalsHeldBack held;
  PassedOnStop stop{child, held.admitted(), false};
  char buffer[4096];
  for (;;) {
    stop.waitFor(pipeEnds[0]);
    const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
    if (got > 0) {
      screen::showCommandOutput(std::string_view(buffer, static_cast<std::size_t>(got)));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  close(pipeEnds[0]);
  stop.waitForEnd();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool builtInInterpreterInUse() { return builtInInterpreter(std::getenv("COMSPEC")); }

void runCommand(const CommandLine& line) {
  if (line.textLength() > kMaxCommandLine) {
    dos::fail(dos::FailureKind::IllegalFunctionCall, "command line longer than 124 characters");
  }
  screen::drawFrameNow();
  const char* comspec = std::getenv("COMSPEC");
  if (builtInInterpreter(comspec)) {
    runBuiltInCommand(line);
  } else {
    runHostInterpreter(comspec, line);
  }
  screen::endCommandOutput();
}

}  // namespace outside
