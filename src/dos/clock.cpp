#include "dos/clock.h"

#include <cerrno>
#include <cstdlib>

namespace dos {
namespace {

long long fixedSeconds = -1;

}  // namespace

timespec currentTime() {
  timespec now{};
  if (fixedSeconds >= 0) {
    now.tv_sec = static_cast<time_t>(fixedSeconds);
    return now;
  }
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

void fixClock(long long seconds) { fixedSeconds = seconds; }

void fixClockFromEnvironment() {
  const char* text = std::getenv("ZAPSWEEP_FIXED_TIME");
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  errno = 0;
  const long long seconds = std::strtoll(text, &end, 10);
  if (errno == 0 && *end == '\0' && seconds >= 0) fixClock(seconds);
}

}  // namespace dos
