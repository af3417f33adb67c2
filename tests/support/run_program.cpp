#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testing_support {

std::string ProgramRun::row(int r) const {
  const std::size_t at = static_cast<std::size_t>(r - 1) * 81;
  return at + 80 <= screen.size() ? screen.substr(at, 80) : std::string();
}

ProgramRun runZapsweep(const std::string& driveRoot, const std::vector<std::string>& environment,
                       const std::string& startDirectory, const std::vector<std::string>& arguments) {
  const std::string dumpPath = driveRoot + "/../" + "screen-" + std::to_string(getpid()) + ".dump";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("COMSPEC=", 0) == 0 || entry.rfind("ZAPSWEEP_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("ZAPSWEEP_DRIVE=" + driveRoot);
  env.push_back("ZAPSWEEP_SCREEN=" + dumpPath);
  for (const std::string& extra : environment) env.push_back(extra);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  ProgramRun run;
  if (pipe(outPipe) != 0) return run;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  for (int end : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&actions, end);
  posix_spawn_file_actions_addchdir_np(&actions,
                                       startDirectory.empty() ? driveRoot.c_str() : startDirectory.c_str());
  std::string program = ZAPSWEEP_BINARY;
  std::vector<std::string> words = arguments;
  std::vector<char*> argv{program.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
  }
  // Both pipes are read as they fill, so that neither can block the program.
  pollfd ends[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* into[2] = {&run.output, &run.errorOutput};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      const ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(ends[i].fd);
        ends[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& end : ends) {
    if (end.fd >= 0) close(end.fd);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  std::ifstream dump(dumpPath, std::ios::binary);
  std::stringstream text;
  text << dump.rdbuf();
  const std::string all = text.str();
  run.screen = all.substr(0, std::min<std::size_t>(all.size(), 25 * 81));
  if (all.size() > 25 * 81) {
    run.cursorLine = all.substr(25 * 81);
    while (!run.cursorLine.empty() && run.cursorLine.back() == '\n') run.cursorLine.pop_back();
  }
  std::remove(dumpPath.c_str());
  return run;
}

}  // namespace testing_support
