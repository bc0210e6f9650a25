#pragma once

#include "commands/command_table.hpp"

namespace dovra::commands {

Result<Json> load_connections(App& app, const Call& call);
Result<Json> save_connections(App& app, const Call& call);

}  // namespace dovra::commands
