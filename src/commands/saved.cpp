#include "commands/saved.hpp"

#include "lib/app.hpp"

namespace dovra::commands {

Result<Json> load_connections(App&, const Call& call) { return not_available(call.name); }

Result<Json> save_connections(App&, const Call& call) { return not_available(call.name); }

}  // namespace dovra::commands
