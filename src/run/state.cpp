#include "run/state.h"

namespace run {

std::string workDirectoryName() { return state().dryRun ? "DRYTEMP" : "TEMPDIR"; }
std::string workDirectoryPath() { return "\\ZAPSWEEP\\" + workDirectoryName(); }
std::string savedLabelReport() { return state().dryRun ? "zapdry.vol" : "zapsave.vol"; }

}  // namespace run
