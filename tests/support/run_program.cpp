#include "support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

std::string wholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string ProgramRun::row(int r) const {
  const std::size_t at = static_cast<std::size_t>(r - 1) * 81;
  return at + 80 <= screen.size() ? screen.substr(at, 80) : std::string();
}

StartedProgram startZapsweep(const std::string& driveRoot, const std::vector<std::string>& environment,
                             const std::string& startDirectory, const std::vector<std::string>& arguments) {
  // Names no other run of this test process uses, also when runs overlap.
  static std::atomic<unsigned> serial{0};
  const std::string stem = driveRoot + "/../run-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  StartedProgram started;
  started.outputPath = stem + ".out";
  started.errorsPath = stem + ".err";
  started.dumpPath = stem + ".dump";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("COMSPEC=", 0) == 0 || entry.rfind("ZAPSWEEP_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("ZAPSWEEP_DRIVE=" + driveRoot);
  env.push_back("ZAPSWEEP_SCREEN=" + started.dumpPath);
  for (const std::string& extra : environment) env.push_back(extra);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, started.outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, started.errorsPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions,
                                       startDirectory.empty() ? driveRoot.c_str() : startDirectory.c_str());
  // The program sees the stop signals as a sysop's shell would hand them on,
  // whatever the test runner was started with.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stops, none;
  sigemptyset(&stops);
  sigemptyset(&none);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string program = ZAPSWEEP_BINARY;
  std::vector<std::string> words = arguments;
  std::vector<char*> argv{program.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (posix_spawn(&started.pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
    started.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

ProgramRun waitForZapsweep(const StartedProgram& started, std::chrono::milliseconds allowed) {
  ProgramRun run;
  if (started.pid <= 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + allowed;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(started.pid, &status, WNOHANG);
    if (done == started.pid) {
      run.ended = true;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(started.pid, SIGKILL);
      while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  run.signalled = WIFSIGNALED(status);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = wholeFile(started.outputPath);
  run.errors = wholeFile(started.errorsPath);
  const std::string all = wholeFile(started.dumpPath);
  run.screen = all.substr(0, std::min<std::size_t>(all.size(), 25 * 81));
  if (all.size() > 25 * 81) {
    run.cursorLine = all.substr(25 * 81);
    while (!run.cursorLine.empty() && run.cursorLine.back() == '\n') run.cursorLine.pop_back();
  }
  for (const std::string& path : {started.outputPath, started.errorsPath, started.dumpPath}) std::remove(path.c_str());
  return run;
}

ProgramRun runZapsweep(const std::string& driveRoot, const std::vector<std::string>& environment,
                       const std::string& startDirectory, const std::vector<std::string>& arguments) {
  return waitForZapsweep(startZapsweep(driveRoot, environment, startDirectory, arguments));
}

}  // namespace testing_support
