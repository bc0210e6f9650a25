#pragma once

#include <string>

namespace dovra::testing {

// Sixteen random hex digits, for the part of a test's names (databases,
// keys, topics, client ids) that no other test or earlier run uses. Each
// suite wraps it in the shape its servers accept.
std::string unique_suffix();

}  // namespace dovra::testing
