#include "commands/schema.hpp"

#include "lib/app.hpp"

namespace dovra::commands {

Result<Json> get_databases(App&, const Call& call) { return not_available(call.name); }

Result<Json> get_tables(App&, const Call& call) { return not_available(call.name); }

Result<Json> get_columns(App&, const Call& call) { return not_available(call.name); }

Result<Json> get_primary_keys(App&, const Call& call) { return not_available(call.name); }

Result<Json> get_table_data(App&, const Call& call) { return not_available(call.name); }

}  // namespace dovra::commands
