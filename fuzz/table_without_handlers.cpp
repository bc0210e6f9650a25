// The argument target reads only the command table's names and argument
// lists. The handlers would bring every engine into the fuzz build, so here
// they are bodies that are never called (and stop the run if one ever were).

#include "commands/connections.hpp"
#include "commands/mongo.hpp"
#include "commands/mqtt.hpp"
#include "commands/query.hpp"
#include "commands/redis.hpp"
#include "commands/saved.hpp"
#include "commands/schema.hpp"
#include "commands/transactions.hpp"

namespace dovra::commands {

#define DOVRA_NEVER_CALLED(name) \
  Result<Json> name(App&, const Call&) { __builtin_trap(); }

DOVRA_NEVER_CALLED(connect)
DOVRA_NEVER_CALLED(test_connection)
DOVRA_NEVER_CALLED(disconnect)
DOVRA_NEVER_CALLED(connect_demo)
DOVRA_NEVER_CALLED(mongo_update_field)
DOVRA_NEVER_CALLED(mongo_delete_documents)
DOVRA_NEVER_CALLED(mqtt_connect)
DOVRA_NEVER_CALLED(mqtt_disconnect)
DOVRA_NEVER_CALLED(mqtt_subscribe)
DOVRA_NEVER_CALLED(mqtt_unsubscribe)
DOVRA_NEVER_CALLED(mqtt_publish)
DOVRA_NEVER_CALLED(execute_query)
DOVRA_NEVER_CALLED(cancel_query)
DOVRA_NEVER_CALLED(redis_update_field)
DOVRA_NEVER_CALLED(redis_delete_keys)
DOVRA_NEVER_CALLED(load_connections)
DOVRA_NEVER_CALLED(save_connections)
DOVRA_NEVER_CALLED(get_databases)
DOVRA_NEVER_CALLED(get_tables)
DOVRA_NEVER_CALLED(get_columns)
DOVRA_NEVER_CALLED(get_primary_keys)
DOVRA_NEVER_CALLED(get_table_data)
DOVRA_NEVER_CALLED(begin_transaction)
DOVRA_NEVER_CALLED(execute_in_transaction)
DOVRA_NEVER_CALLED(commit_transaction)
DOVRA_NEVER_CALLED(rollback_transaction)

}  // namespace dovra::commands
