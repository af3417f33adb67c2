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
                       const std::string& startDirectory) {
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

  int pipeEnds[2];
  int errorEnds[2];
  ProgramRun run;
  if (pipe(pipeEnds) != 0) return run;
  if (pipe(errorEnds) != 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  posix_spawn_file_actions_addclose(&actions, errorEnds[0]);
  posix_spawn_file_actions_addclose(&actions, errorEnds[1]);
  posix_spawn_file_actions_addchdir_np(&actions,
                                       startDirectory.empty() ? driveRoot.c_str() : startDirectory.c_str());
  std::string program = ZAPSWEEP_BINARY;
  char* argv[] = {program.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  close(errorEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    close(errorEnds[0]);
    return run;
  }
  // Both streams at once, so that the program never waits on a full pipe.
  pollfd streams[2] = {{pipeEnds[0], POLLIN, 0}, {errorEnds[0], POLLIN, 0}};
  std::string* collected[2] = {&run.output, &run.errorOutput};
  char buffer[4096];
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        collected[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(streams[i].fd);
        streams[i].fd = -1;  // poll passes over a negative descriptor
      }
    }
  }
  for (const pollfd& stream : streams)
    if (stream.fd >= 0) close(stream.fd);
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
