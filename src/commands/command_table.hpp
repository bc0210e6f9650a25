#pragma once

#include <span>
#include <string_view>

#include "lib/command_types.hpp"
#include "base/result.hpp"

namespace dovra {

// The 26 commands of the page.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive match; nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name);

// The answer of a handler whose area is not built yet.
Error not_available(std::string_view command);

}  // namespace dovra
