// One step of a repacking operation: the step is named for a fatal message,
// and a failure inside it enters the error trap, after which the operation goes
// on with its next step.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "run/error_trap.h"

namespace repack {

template <class Body>
bool step(std::string_view operation, std::string_view number, Body&& body) {
  run::setLocation(std::string(operation) + " step " + std::string(number));
  return run::guarded(std::forward<Body>(body));
}

// A tested condition: a failure of the test enters the trap and the guarded
// operations run as if it had passed.
template <class Test>
bool testStep(std::string_view operation, std::string_view number, Test&& test) {
  run::setLocation(std::string(operation) + " step " + std::string(number));
  return run::guardedTest(std::forward<Test>(test));
}

}  // namespace repack
