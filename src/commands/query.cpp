#include "commands/query.hpp"

#include "lib/app.hpp"

namespace dovra::commands {

Result<Json> execute_query(App&, const Call& call) { return not_available(call.name); }

Result<Json> cancel_query(App&, const Call& call) { return not_available(call.name); }

}  // namespace dovra::commands
