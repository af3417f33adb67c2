// The repacking operations run their numbered steps through the error trap's
// step wrappers.
#pragma once

#include "run/error_trap.h"

namespace repack {

using run::step;
using run::testStep;

}  // namespace repack
