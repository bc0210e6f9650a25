/*
 * Declares the handlers that edit one MongoDB field or delete documents by id.
 */
#pragma once

#include "lib/command_types.hpp"

namespace dovra::commands {

Result<Json> mongo_update_field(App& app, const Call& call);
Result<Json> mongo_delete_documents(App& app, const Call& call);

}  // namespace dovra::commands
