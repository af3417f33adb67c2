// Stop requests from the host: SIGINT, SIGTERM and SIGHUP.
//
// The first such signal only records itself; the program looks at the record
// between steps, finishes or abandons the archive in hand and ends with status
// 128 + the signal's number. A second signal ends the process at once with
// that status: every archive is either as found or wholly replaced at any
// instant, so nothing is lost by it.
#pragma once

namespace dos {

// Installs the handlers (once, at program start); a signal that is ignored
// when the program starts stays ignored.
void installStopHandlers();
// Whether a stop signal has arrived.
bool stopRequested();
// The number of the first stop signal, or 0.
int stopSignal();
// Records a stop as if the signal had arrived (tests).
void requestStop(int signalNumber);

}  // namespace dos
