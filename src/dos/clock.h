// The wall clock of the program: the time the run log's lines and a rebuilt
// archive's label entry carry. A run can be given a fixed time
// (ZAPSWEEP_FIXED_TIME, seconds since 1970), so that two builds' runs over one
// board can be compared byte for byte.
#pragma once

#include <ctime>

namespace dos {

// The time now, to the nanosecond (the fixed time, when one is set).
timespec currentTime();

// Fixes the clock at `seconds` since 1970; a negative value lets it run again.
void fixClock(long long seconds);

// Fixes the clock from ZAPSWEEP_FIXED_TIME when it holds a number.
void fixClockFromEnvironment();

}  // namespace dos
