/*
 * Declares the handlers that run a query and cancel it by queryId.
 */
#pragma once

#include "lib/command_types.hpp"

namespace dovra::commands {

Result<Json> execute_query(App& app, const Call& call);
Result<Json> cancel_query(App& app, const Call& call);

}  // namespace dovra::commands
