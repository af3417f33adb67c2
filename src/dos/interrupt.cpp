#include "dos/interrupt.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace dos {
namespace {

volatile std::sig_atomic_t firstSignal = 0;

void onStopSignal(int signalNumber) {
  if (firstSignal != 0) _exit(128 + firstSignal);
  firstSignal = signalNumber;
}

}  // namespace

void installStopHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read or wait returns, so the program sees the
  // stop soon.
  action.sa_flags = 0;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the program was started to ignore (nohup, a background job of
    // a script) stays ignored.
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

bool stopRequested() { return firstSignal != 0; }
int stopSignal() { return firstSignal; }
void requestStop(int signalNumber) { firstSignal = signalNumber; }

}  // namespace dos
