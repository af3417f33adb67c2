// zapsweep.cfg: the run's five settings, read once at start-up.
#pragma once

namespace run {

void readConfiguration();

}  // namespace run
