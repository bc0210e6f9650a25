/*
 * Declares the handlers that load and save the stored connection list.
 */
#pragma once

#include "lib/command_types.hpp"

namespace dovra::commands {

Result<Json> load_connections(App& app, const Call& call);
Result<Json> save_connections(App& app, const Call& call);

}  // namespace dovra::commands
