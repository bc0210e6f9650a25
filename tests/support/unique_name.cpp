/*
 * Turns one 64-bit draw per call into text; threads share one generator, seeded once, under a
 * lock.
 */
#include "support/unique_name.hpp"

#include <cstdio>
#include <mutex>
#include <random>

namespace dovra::testing {

std::string unique_suffix() {
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex m;
  std::lock_guard lock(m);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

}  // namespace dovra::testing
