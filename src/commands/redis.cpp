#include "commands/redis.hpp"

#include "lib/app.hpp"

namespace dovra::commands {

Result<Json> redis_update_field(App&, const Call& call) { return not_available(call.name); }

Result<Json> redis_delete_keys(App&, const Call& call) { return not_available(call.name); }

}  // namespace dovra::commands
