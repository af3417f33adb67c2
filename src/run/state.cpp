#include "run/state.h"

namespace run {

RunState& state() {
  static RunState runState;
  return runState;
}

}  // namespace run
