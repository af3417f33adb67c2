// Drawing the console on a terminal and the screen dump.
//
// The glyph table is checked against the C library's own code page 437
// converter for the upper half, and by picture for the control range. The
// drawing itself is checked from outside: a small demo program draws a known
// console on an 80x25 tmux pane (a real terminal emulator), with pauses so
// that several frames are drawn, each as the difference from the one before;
// the test then compares what tmux shows, and where its cursor is, with the
// console the demo dumped at its exit and with the same console built here.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "screen/status_screen.h"
#include "screen/terminal.h"
#include "screen/tty_demo/demo_console.h"

namespace {

namespace fs = std::filesystem;

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The dump's 25 rows and its cursor line; a row may hold any byte, LF too.
std::vector<std::string> dumpRows(const std::string& dump) {
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < 25 && (r + 1) * 81 <= dump.size(); ++r) {
    EXPECT_EQ(dump[r * 81 + 80], '\n') << "row " << r + 1;
    rows.push_back(dump.substr(r * 81, 80));
  }
  if (dump.size() > 25 * 81) rows.push_back(dump.substr(25 * 81));
  return rows;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Output of a shell command line, and its exit status.
std::string commandOutput(const std::string& command, int* status = nullptr) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  return out;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "zs_screen_XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? fs::path(templ) : fs::path();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The dump of the demo console, built in this process.
std::string expectedDemoDump() {
  screen::stopTerminal();
  tty_demo::drawDemoConsole([] {});
  std::string dump = screen::screenDump();
  screen::console() = screen::Console();
  return dump;
}

TEST(GlyphTableTest, UpperHalfMatchesTheLibraryConverter) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter in the C library";
  for (int c = 0x20; c < 0x100; ++c) {
    if (c == 0x7F) continue;  // the converter gives DEL there, the console a picture
    char in[1] = {static_cast<char>(c)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1)) << c;
    EXPECT_EQ(screen::cp437ToUtf8(static_cast<unsigned char>(c)),
              std::string(out, sizeof out - outLeft))
        << "byte " << c;
  }
  iconv_close(cd);
}

TEST(GlyphTableTest, ControlRangeShowsPictures) {
  EXPECT_EQ(screen::cp437ToUtf8(0x01), "\u263A");
  EXPECT_EQ(screen::cp437ToUtf8(0x07), "\u2022");
  EXPECT_EQ(screen::cp437ToUtf8(0x0A), "\u25D9");
  EXPECT_EQ(screen::cp437ToUtf8(0x0D), "\u266A");
  EXPECT_EQ(screen::cp437ToUtf8(0x1B), "\u2190");
  EXPECT_EQ(screen::cp437ToUtf8(0x1F), "\u25BC");
  EXPECT_EQ(screen::cp437ToUtf8(0x7F), "\u2302");
  EXPECT_EQ(screen::cp437ToUtf8(0x00), " ");
  // Every byte but 0 has a glyph of its own, and none is a control character.
  std::set<std::string> seen;
  for (int c = 1; c < 256; ++c) {
    const std::string g = screen::cp437ToUtf8(static_cast<unsigned char>(c));
    EXPECT_TRUE(seen.insert(g).second) << "byte " << c;
    if (g.size() == 1) {
      EXPECT_GE(static_cast<unsigned char>(g[0]), 0x20) << "byte " << c;
    }
  }
}

struct DrawCase {
  bool isTerminal;
  const char* term;
  int columns;
  int rows;
  bool drawn;
};

TEST(CanDrawOnTest, OnlyATerminalThatCanShowThePicture) {
  const std::vector<DrawCase> cases = {
      {true, "xterm", 80, 25, true},       {true, "linux", 132, 50, true},     {true, "screen", 80, 25, true},
      {true, "xterm", 79, 25, false},      {true, "xterm", 80, 24, false},     {true, "xterm", 60, 15, false},
      {true, "xterm", 0, 0, false},        {true, "dumb", 80, 25, false},      {true, "dumb", 200, 60, false},
      {true, "", 80, 25, false},           {true, nullptr, 80, 25, false},     {false, "xterm", 80, 25, false},
      {true, "dumb-color", 80, 25, true},  {true, "vt100", 80, 25, true},
  };
  for (const DrawCase& c : cases) {
    EXPECT_EQ(screen::canDrawOn(c.isTerminal, c.term, c.columns, c.rows), c.drawn)
        << c.isTerminal << " " << (c.term ? c.term : "(unset)") << " " << c.columns << "x" << c.rows;
  }
}

TEST(ScreenDumpTest, Is25RowsOf80BytesAndTheCursor) {
  screen::stopTerminal();
  screen::console() = screen::Console();
  screen::moveCursor(25, 80);
  screen::writeText("\xDB");
  screen::moveCursor(3, 1);
  screen::writeText("\n");
  const std::string dump = screen::screenDump();
  const auto lines = dumpRows(dump);
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[2], "\n" + std::string(79, ' '));
  EXPECT_EQ(lines[24], std::string(79, ' ') + "\xDB");
  EXPECT_EQ(lines[25], "cursor 3 2\n");
  EXPECT_EQ(dump.size(), 25u * 81u + 11u);
  screen::console() = screen::Console();
}

TEST(ScreenDumpTest, WithoutATerminalNothingIsDrawnAndTheDumpIsWritten) {
  ScratchDir dir;
  const fs::path dump = dir.path() / "screen.txt";
  const fs::path out = dir.path() / "stdout.txt";
  int status = -1;
  commandOutput("ZAPSWEEP_SCREEN='" + dump.string() + "' '" ZAPSWEEP_TTY_DEMO "' > '" +
                    out.string() + "' 2>&1",
                &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(fs::file_size(out), 0u);
  // The console as it was at the first finishTerminal(); the second changed nothing.
  EXPECT_EQ(readWhole(dump), expectedDemoDump());
}

// The demo in an 80x25 tmux pane. A private server socket keeps it apart from
// any tmux the user runs; the server is killed at the end.
class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "tmux is not installed: the terminal drawing is not checked";
    }
    socket_ = "zs_screen_test_" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) tmux("kill-server > /dev/null 2>&1");
  }
  std::string tmux(const std::string& args) {
    return commandOutput("LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " " + args);
  }
  std::string socket_;
};

TEST_F(TmuxTest, TerminalShowsTheFinalConsoleAndItsCursor) {
  ScratchDir dir;
  const fs::path conf = dir.path() / "tmux.conf";
  const fs::path dump = dir.path() / "screen.txt";
  const fs::path done = dir.path() / "done";
  std::ofstream(conf) << "set -g status off\nset -g remain-on-exit off\n";

  tmux("-f '" + conf.string() + "' new-session -d -s demo -x 80 -y 25 " +
       "\"ZAPSWEEP_SCREEN='" + dump.string() + "' '" ZAPSWEEP_TTY_DEMO "' '" + done.string() +
       "'\"");
  for (int i = 0; i < 300 && !fs::exists(done); ++i) usleep(50'000);
  ASSERT_TRUE(fs::exists(done)) << "the demo did not finish in 15 seconds";
  EXPECT_EQ(tmux("display-message -p -t demo '#{pane_width}x#{pane_height}'"), "80x25\n");

  const std::string dumped = readWhole(dump);
  EXPECT_EQ(dumped, expectedDemoDump());
  const auto dumpLines = dumpRows(dumped);
  ASSERT_EQ(dumpLines.size(), 26u);

  auto shown = splitLines(tmux("capture-pane -p -t demo"));
  shown.resize(25);
  for (int r = 0; r < 25; ++r) {
    std::string utf8;
    for (unsigned char c : dumpLines[r]) utf8 += screen::cp437ToUtf8(c);
    EXPECT_EQ(trimRight(shown[r]), trimRight(utf8)) << "row " << r + 1;
  }

  // The terminal's cursor is the console's; the pending column 81 shows in
  // column 80 of an 80-column terminal.
  int row = 0, column = 0;
  ASSERT_EQ(std::sscanf(dumpLines[25].c_str(), "cursor %d %d", &row, &column), 2);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(column, 81);
  EXPECT_EQ(tmux("display-message -p -t demo '#{cursor_y} #{cursor_x}'"),
            std::to_string(row - 1) + " " + std::to_string(std::min(column, 80) - 1) + "\n");
}

}  // namespace
