// The seed of a test that draws its moments at random: ZAPSWEEP_TEST_SEED when
// set, so that a failure the test printed can be replayed, otherwise a fresh one.
#pragma once

#include <cstdlib>
#include <random>

namespace testing_support {

inline unsigned testSeed() {
  const char* given = std::getenv("ZAPSWEEP_TEST_SEED");
  return given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
}

}  // namespace testing_support
