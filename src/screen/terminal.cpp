#include "screen/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/host.h"
#include "dos/streams.h"
#include "screen/console.h"
#include "screen/frame_pacing.h"
#include "screen/status_screen.h"

namespace screen {

namespace {

// The Unicode characters of the code page 437 glyphs, the control range
// included: the console shows every byte as a picture.
constexpr std::array<char16_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

struct Glyph {
  unsigned char size;
  char bytes[3];
};

constexpr Glyph utf8Glyph(char16_t u) {
  if (u < 0x80) return {1, {static_cast<char>(u), 0, 0}};
  if (u < 0x800) {
    return {2, {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F)), 0}};
  }
  return {3,
          {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
           static_cast<char>(0x80 | (u & 0x3F))}};
}

constexpr std::array<Glyph, 256> makeGlyphs() {
  std::array<Glyph, 256> glyphs{};
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = utf8Glyph(kCp437[i]);
  return glyphs;
}

constexpr std::array<Glyph, 256> kGlyphs = makeGlyphs();

// At most 25 frames a second. While screen operations come in fast, the
// clock is read only every so many of them (up to kMostCallsPerCheck), so a
// run that moves a counter millions of times hardly pays for it; once they
// come seldom, every one reads it, so that no change waits long.
constexpr std::int64_t kFrameIntervalNs = 40'000'000;
constexpr std::int64_t kBusyNs = 1'000'000;
constexpr int kMostCallsPerCheck = 64;
// While nothing is drawn the countdown is this long.
constexpr int kCallsWhileIdle = 1 << 30;
// Unchanged cells shorter than this between two changed runs are drawn again
// rather than jumped over with a cursor move.
constexpr int kShortGap = 6;

constexpr int kOutputFd = STDOUT_FILENO;
constexpr int kStalledWriteMs = 2000;

enum class Drawing { Undecided, On, Off };

struct TerminalState {
  Drawing drawing = Drawing::Undecided;
  // Whether each frame first asks whether the terminal is still large enough.
  bool watchSize = false;
  // Whether standard error writes to the terminal the console is drawn on;
  // its lines are then held until the last frame (see holdErrorLine).
  bool errorsShareTerminal = false;
  std::string heldErrors;
  bool finished = false;
  bool firstFrame = true;
  std::uint64_t drawnVersion = 0;
  int callsPerCheck = 1;
  std::int64_t lastCheckNs = 0;
  std::int64_t lastFrameNs = 0;
  // What the terminal shows now.
  std::array<std::array<unsigned char, Console::kColumns>, Console::kRows> drawn{};
  int drawnRow = 0;
  int drawnColumn = 0;
  std::string frame;
};

TerminalState& terminal() {
  static TerminalState state;
  return state;
}

std::int64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

// The size of the terminal on standard output; when it does not tell (a
// serial line often reports 0), COLUMNS and LINES, as a terminal library
// would read them.
TerminalSize outputSize() {
  TerminalSize size;
  winsize ws{};
  if (ioctl(kOutputFd, TIOCGWINSZ, &ws) == 0) {
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
  }
  auto fromEnvironment = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : 0;
  };
  if (size.columns <= 0) size.columns = fromEnvironment("COLUMNS");
  if (size.rows <= 0) size.rows = fromEnvironment("LINES");
  return size;
}

bool largeEnough(const TerminalSize& size) {
  return size.columns >= Console::kColumns && size.rows >= Console::kRows;
}

bool outputCanShowConsole() {
  if (isatty(kOutputFd) != 1) return false;
  const TerminalSize size = outputSize();
  return canDrawOn(true, std::getenv("TERM"), size.columns, size.rows);
}

bool errorsGoToOutputTerminal() {
  struct stat out {}, err {};
  return isatty(STDERR_FILENO) == 1 && fstat(kOutputFd, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

void begin(TerminalState& t, bool on, bool watchSize) {
  t.drawing = on ? Drawing::On : Drawing::Off;
  t.watchSize = on && watchSize;
  t.errorsShareTerminal = on && errorsGoToOutputTerminal();
  t.finished = false;
  t.firstFrame = true;
  t.callsPerCheck = 1;
  t.lastCheckNs = monotonicNanos();
  t.lastFrameNs = t.lastCheckNs - kFrameIntervalNs;
  detail::callsUntilFrameCheck = on ? 1 : kCallsWhileIdle;
}

void decide(TerminalState& t) {
  if (t.drawing == Drawing::Undecided) begin(t, outputCanShowConsole(), true);
}

// Writes the whole frame; a terminal that stops taking output ends the
// drawing, since writing to the screen never fails the run.
bool writeAll(const std::string& data, int fd = kOutputFd) { return dos::writeToStream(fd, data, kStalledWriteMs); }

void appendCursorMove(std::string& out, int row, int column) {
  char move[16];
  const int n = std::snprintf(move, sizeof move, "\x1b[%d;%dH", row, column);
  out.append(move, static_cast<std::size_t>(n));
}

void appendGlyph(std::string& out, unsigned char c) {
  const Glyph& g = kGlyphs[c];
  out.append(g.bytes, g.size);
}

void drawFrame(TerminalState& t) {
  if (t.watchSize && !largeEnough(outputSize())) {
    // Nothing is drawn on a terminal too small for the picture; once it is
    // large enough again the whole screen is drawn anew.
    t.firstFrame = true;
    return;
  }
  const Console& con = console();
  std::string& out = t.frame;
  out.clear();
  if (t.firstFrame) {
    // The terminal starts out blank, like the console.
    out += "\x1b[0m\x1b[H\x1b[2J";
    for (auto& row : t.drawn) row.fill(' ');
    t.drawnRow = 0;
    t.drawnColumn = 0;
  }
  for (int r = 1; r <= Console::kRows; ++r) {
    auto& shown = t.drawn[r - 1];
    int c = 0;
    while (c < Console::kColumns) {
      if (con.at(r, c + 1) == shown[c]) {
        ++c;
        continue;
      }
      int last = c;
      for (int k = c + 1; k < Console::kColumns && k - last <= kShortGap; ++k) {
        if (con.at(r, k + 1) != shown[k]) last = k;
      }
      appendCursorMove(out, r, c + 1);
      for (int k = c; k <= last; ++k) {
        shown[k] = con.at(r, k + 1);
        appendGlyph(out, shown[k]);
      }
      c = last + 1;
    }
  }
  if (!out.empty() || con.cursorRow() != t.drawnRow || con.cursorColumn() != t.drawnColumn) {
    appendCursorMove(out, con.cursorRow(), con.cursorColumn());
  }
  t.drawnRow = con.cursorRow();
  t.drawnColumn = con.cursorColumn();
  t.drawnVersion = con.version();
  t.firstFrame = false;
  if (!out.empty() && !writeAll(out)) t.drawing = Drawing::Off;
}

// The held lines of standard error, after the last frame: from column 1 of
// the row below the picture's cursor, over whatever the picture shows there.
void writeHeldErrors(TerminalState& t) {
  if (t.heldErrors.empty()) return;
  std::string text = console().cursorColumn() == 1 ? "" : "\r\n";
  text += "\x1b[J" + t.heldErrors;
  t.heldErrors.clear();
  writeAll(text, STDERR_FILENO);
}

void writeDump() {
  const char* path = std::getenv("ZAPSWEEP_SCREEN");
  if (path == nullptr || *path == '\0') return;
  // The dump is a record for whoever runs the program; failing to write it
  // changes nothing about the run's end.
  dos::HostFd file(dos::host().openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) return;
  const std::string dump = screenDump();
  dos::writeAll(file.get(), dump.data(), dump.size());
}

}  // namespace

bool canDrawOn(bool isTerminal, const char* term, int columns, int rows) {
  if (!isTerminal || term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
  return largeEnough(TerminalSize{columns, rows});
}

void startTerminal(bool force) { begin(terminal(), force || outputCanShowConsole(), !force); }

void stopTerminal() {
  writeHeldErrors(terminal());
  terminal().drawing = Drawing::Off;
  detail::callsUntilFrameCheck = kCallsWhileIdle;
}

void maybeDrawFrame() { detail::pacedFrame(); }

namespace detail {

int callsUntilFrameCheck = 1;

void checkFrame() {
  TerminalState& t = terminal();
  decide(t);
  if (t.drawing != Drawing::On) {
    callsUntilFrameCheck = kCallsWhileIdle;
    return;
  }
  callsUntilFrameCheck = t.callsPerCheck;
  if (console().version() == t.drawnVersion && !t.firstFrame) return;
  const std::int64_t now = monotonicNanos();
  if (now - t.lastCheckNs < kBusyNs) {
    t.callsPerCheck = std::min(2 * t.callsPerCheck, kMostCallsPerCheck);
  } else {
    t.callsPerCheck = 1;
  }
  t.lastCheckNs = now;
  callsUntilFrameCheck = t.callsPerCheck;
  if (now - t.lastFrameNs < kFrameIntervalNs) return;
  t.lastFrameNs = now;
  drawFrame(t);
}

}  // namespace detail

void drawFrameNow() {
  TerminalState& t = terminal();
  decide(t);
  if (t.drawing != Drawing::On) return;
  if (t.firstFrame || console().version() != t.drawnVersion) {
    t.lastFrameNs = monotonicNanos();
    drawFrame(t);
  }
}

void finishTerminal() {
  TerminalState& t = terminal();
  if (t.finished) return;
  decide(t);
  if (t.drawing == Drawing::On) {
    if (t.firstFrame || console().version() != t.drawnVersion) drawFrame(t);
    t.drawing = Drawing::Off;
  }
  writeHeldErrors(t);
  detail::callsUntilFrameCheck = kCallsWhileIdle;
  t.finished = true;
  writeDump();
}

bool holdErrorLine(std::string_view line) {
  TerminalState& t = terminal();
  if (t.drawing != Drawing::On || !t.errorsShareTerminal) return false;
  t.heldErrors.append(line);
  return true;
}

bool terminalActive() {
  TerminalState& t = terminal();
  decide(t);
  return t.drawing == Drawing::On;
}

std::string screenDump() {
  const Console& con = console();
  std::string dump;
  dump.reserve((Console::kColumns + 1) * Console::kRows + 16);
  for (int r = 1; r <= Console::kRows; ++r) {
    dump += con.rowText(r);
    dump += '\n';
  }
  dump += "cursor " + std::to_string(con.cursorRow()) + " " +
          std::to_string(con.cursorColumn()) + "\n";
  return dump;
}

std::string cp437ToUtf8(unsigned char c) {
  const Glyph& g = kGlyphs[c];
  return std::string(g.bytes, g.size);
}

}  // namespace screen
