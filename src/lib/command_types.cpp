/*
 * Finds a command by linear scan; the result points into the table.
 */
#include "lib/command_types.hpp"

namespace dovra {

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  for (const auto& c : table)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace dovra
