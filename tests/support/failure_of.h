// The failure kind an action raises, if any: for tables of refusals.
#pragma once

#include <functional>
#include <optional>

#include "dos/failure.h"

namespace testing_support {

inline std::optional<dos::FailureKind> failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const dos::Failure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

}  // namespace testing_support
