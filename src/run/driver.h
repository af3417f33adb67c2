// The run driver: start-up, one pass per archive, the finish.
#pragma once

namespace run {

void startUp();
void processArchive();
void finishRun();

// The whole program: mounts the drives, runs start-up, the archive loop and the
// finish, and returns the exit status (0; 255 after a fatal failure).
int runProgram();

}  // namespace run
