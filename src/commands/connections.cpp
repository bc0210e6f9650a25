#include "commands/connections.hpp"

#include "lib/app.hpp"

namespace dovra::commands {

Result<Json> connect(App&, const Call& call) { return not_available(call.name); }

Result<Json> test_connection(App&, const Call& call) { return not_available(call.name); }

Result<Json> disconnect(App&, const Call& call) { return not_available(call.name); }

Result<Json> connect_demo(App&, const Call& call) { return not_available(call.name); }

}  // namespace dovra::commands
