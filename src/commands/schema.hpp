/*
 * Declares the handlers that list databases, tables, columns and primary keys, and read one page
 * of table rows.
 */
#pragma once

#include "lib/command_types.hpp"

namespace dovra::commands {

Result<Json> get_databases(App& app, const Call& call);
Result<Json> get_tables(App& app, const Call& call);
Result<Json> get_columns(App& app, const Call& call);
Result<Json> get_primary_keys(App& app, const Call& call);
Result<Json> get_table_data(App& app, const Call& call);

}  // namespace dovra::commands
