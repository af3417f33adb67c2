// The program run in a real terminal (tmux): the pane shows, glyph for glyph,
// the same 80x25 picture as the screen dump the run leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/terminal.h"
#include "support/board.h"
#include "support/temp_drive.h"
#include "support/zip_reader.h"

namespace {

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class TerminalRun : public TempDrive {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = "zs_run_test_" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) tmux("kill-server > /dev/null 2>&1");
  }
  std::string tmux(const std::string& args) {
    return commandOutput("LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " " + args);
  }
  std::string socket_;
};

TEST_F(TerminalRun, PaneShowsTheScreenDump) {
  testing_support::WorkAreaFiles files;
  files.executableSignatures = "OASIS BBS AD!!\r\n";
  testing_support::writeWorkArea(*this, files);
  testing_support::writeArchive(hostPath("FILES/GAME.ZIP"),
                                {{"README.TXT", "Push the crates.\r\n"},
                                 {"BBSAD.COM", std::string("\xB4\x09OASIS BBS AD!! call now, 2400 baud")}});
  const std::string dump = root() + "/../screen-tmux-" + std::to_string(getpid());
  const std::string done = dump + ".done";
  const std::string conf = dump + ".conf";
  std::ofstream(conf) << "set -g status off\n";
  tmux("-f '" + conf + "' new-session -d -s run -x 80 -y 25 \"env ZAPSWEEP_DRIVE='" + root() +
       "' ZAPSWEEP_SCREEN='" + dump + "' '" ZAPSWEEP_BINARY "'; touch '" + done + "'; sleep 60\"");
  for (int i = 0; i < 300 && access(done.c_str(), F_OK) != 0; ++i) usleep(50'000);
  ASSERT_EQ(access(done.c_str(), F_OK), 0) << "the run did not end in 15 seconds";

  std::ifstream in(dump, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto dumped = lines(text.str());
  ASSERT_EQ(dumped.size(), 26u);
  EXPECT_EQ(dumped[25], "cursor 11 1");
  EXPECT_EQ(dumped[9].substr(0, 21), "ZAPSWEEP finished on ");

  auto shown = lines(tmux("capture-pane -p -t run"));
  shown.resize(25);
  for (int r = 0; r < 25; ++r) {
    std::string utf8;
    for (unsigned char c : dumped[r]) utf8 += screen::cp437ToUtf8(c);
    EXPECT_EQ(trimRight(shown[r]), trimRight(utf8)) << "row " << r + 1;
  }
  EXPECT_EQ(tmux("display-message -p -t run '#{cursor_y} #{cursor_x}'"), "10 0\n");
  std::remove(dump.c_str());
  std::remove(done.c_str());
  std::remove(conf.c_str());
}

}  // namespace
