// What the status screen costs a run.
//
// First the rate of screen operations on the console alone. Then the loop of
// a byte-counting scan that moves the counter millions of times:
// moveCursor(12, 1) and writeCountLine(k) for every k, once with the drawing
// off and once drawn live on a pseudo-terminal whose other end is read and
// thrown away, as a terminal emulator would. The drawn loop's time over the
// plain loop's is the drawing's cost; each is the best of a few rounds.
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "screen/status_screen.h"
#include "screen/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double mixedOperations(int rounds, long* operations) {
  using namespace screen;
  long ops = 0;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    blankRows(11, 4);  // 1 + 4 operations
    moveCursor(10, 1);
    writeLine("Reading Contents of GAME.ZIP");
    moveCursor(12, 1);
    writeText("  Testing BBSAD.COM found in ");
    writeLine("GAME.ZIP");
    for (int m = 0; m < 10; ++m) {
      showProgressMark(kMarkBefore);
      showProgressMark(kMarkAfter);
    }
    moveCursor(2, 73);
    writeCount(static_cast<float>(i));
    writeText(" ");
    ops += 5 + 5 + 20 + 3;
  }
  *operations = ops;
  return secondsSince(start);
}

double counterLoop(long count) {
  const auto start = Clock::now();
  for (long k = 1; k <= count; ++k) {
    screen::moveCursor(12, 1);
    screen::writeCountLine(static_cast<float>(k));
  }
  return secondsSince(start);
}

struct Pty {
  int master = -1;
  int slave = -1;
  std::atomic<long> bytes{0};
  std::thread reader;
};

bool openPty(Pty& p) {
  if (openpty(&p.master, &p.slave, nullptr, nullptr, nullptr) != 0) return false;
  p.reader = std::thread([&p] {
    char buf[65536];
    for (ssize_t n; (n = read(p.master, buf, sizeof buf)) > 0;) p.bytes += n;
  });
  return true;
}

void closePty(Pty& p) {
  close(p.slave);  // the reader then sees the end
  p.reader.join();
  close(p.master);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 3'000'000;
  const int rounds = 3;
  unsetenv("ZAPSWEEP_SCREEN");
  screen::stopTerminal();

  long ops = 0;
  const double mixed = mixedOperations(200'000, &ops);
  std::printf("screen operations, console only: %.1f million a second\n", ops / mixed / 1e6);

  Pty pty;
  if (!openPty(pty)) {
    std::perror("openpty");
    return 1;
  }
  std::fflush(stdout);
  const int savedStdout = dup(STDOUT_FILENO);

  double plain = 1e9, drawn = 1e9;
  for (int r = 0; r < rounds; ++r) {
    screen::console() = screen::Console();
    screen::stopTerminal();
    const double t0 = counterLoop(count);
    if (t0 < plain) plain = t0;

    screen::console() = screen::Console();
    dup2(pty.slave, STDOUT_FILENO);
    screen::startTerminal();
    const auto start = Clock::now();
    counterLoop(count);
    screen::finishTerminal();
    const double t1 = secondsSince(start);
    dup2(savedStdout, STDOUT_FILENO);
    if (t1 < drawn) drawn = t1;
  }
  closePty(pty);

  std::printf("counter loop of %ld moves (moveCursor + writeCountLine), best of %d:\n", count,
              rounds);
  std::printf("  drawing off:              %.3f s (%.1f ns a move)\n", plain, plain / count * 1e9);
  std::printf("  drawn on a pseudo-terminal: %.3f s (%.1f ns a move), %ld bytes drawn in all\n",
              drawn, drawn / count * 1e9, pty.bytes.load());
  std::printf("  drawn / off: %.3f (cost of the drawing: %+.1f%%)\n", drawn / plain,
              (drawn / plain - 1) * 100);
  return 0;
}
