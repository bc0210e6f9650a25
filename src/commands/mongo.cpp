#include "commands/mongo.hpp"

#include "lib/app.hpp"

namespace dovra::commands {

Result<Json> mongo_update_field(App&, const Call& call) { return not_available(call.name); }

Result<Json> mongo_delete_documents(App&, const Call& call) { return not_available(call.name); }

}  // namespace dovra::commands
