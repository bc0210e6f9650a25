#pragma once

#include "commands/command_table.hpp"

namespace dovra::commands {

Result<Json> redis_update_field(App& app, const Call& call);
Result<Json> redis_delete_keys(App& app, const Call& call);

}  // namespace dovra::commands
