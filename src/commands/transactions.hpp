/*
 * Declares four transaction handlers with one shared signature, each answering a call with JSON or
 * an error.
 */
#pragma once

#include "lib/command_types.hpp"

namespace dovra::commands {

Result<Json> begin_transaction(App& app, const Call& call);
Result<Json> execute_in_transaction(App& app, const Call& call);
Result<Json> commit_transaction(App& app, const Call& call);
Result<Json> rollback_transaction(App& app, const Call& call);

}  // namespace dovra::commands
