#include "run/state.h"

namespace run {

RunState& state() {
  static RunState runState;
  return runState;
}

std::string workDirectoryName() { return state().dryRun ? "DRYTEMP" : "TEMPDIR"; }
std::string workDirectoryPath() { return "\\ZAPSWEEP\\" + workDirectoryName(); }
std::string savedLabelReport() { return state().dryRun ? "zapdry.vol" : "zapsave.vol"; }

}  // namespace run
