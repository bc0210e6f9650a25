#pragma once

#include <span>
#include <string_view>

#include "lib/command_types.hpp"

namespace dovra {

// The 26 commands of the page.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive match; nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name);

}  // namespace dovra
