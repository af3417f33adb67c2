// The run driver: start-up, one pass per archive, the finish. It is the one
// caller of every other part of the program; those parts call back only into
// the run's base beside this folder (state, error trap, run log, reports).
#pragma once

namespace run {

void startUp();
void processArchive();
void finishRun();

// The end of a run stopped by SIGINT, SIGTERM or SIGHUP, from wherever start-up
// or the archive loop stopped: the archive name list is closed and the scratch
// lists go, the drive gets its own label back, the run log is closed without
// its footer (the run did not finish), one line on standard error says where
// the run stopped. Returns 128 + the signal's number.
int stopRun();
// The end of a run that found another run holding the work area or the target
// directory: the drive gets back its own label if start-up had taken it, one
// line on standard error names what is locked. Returns 75.
int refuseRun();

// The whole program: installs the stop handlers, mounts the drives, runs
// start-up, the archive loop and the finish, and returns the exit status (0;
// 75 when another run holds a directory; 128 + N after stop signal N; 255
// after a fatal failure).
int runProgram();

}  // namespace run
