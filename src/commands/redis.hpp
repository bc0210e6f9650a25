/*
 * Declares the handlers that update a Redis field and delete keys.
 */
#pragma once

#include "lib/command_types.hpp"

namespace dovra::commands {

Result<Json> redis_update_field(App& app, const Call& call);
Result<Json> redis_delete_keys(App& app, const Call& call);

}  // namespace dovra::commands
