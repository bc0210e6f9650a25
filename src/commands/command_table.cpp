/*
 * Holds the fixed table that ties each command name to its argument list, its mode and its
 * handler. The argument lists come first, and commands that take the same arguments share one.
 * Handlers read their arguments by name, so a name or type changed here must change in the handler
 * too. Callers get a view of the whole table or look up one entry by name, and both refer to
 * static data that nothing here modifies.
 */
#include "commands/command_table.hpp"

#include <array>

#include "commands/connections.hpp"
#include "commands/mongo.hpp"
#include "commands/mqtt.hpp"
#include "commands/query.hpp"
#include "commands/redis.hpp"
#include "commands/saved.hpp"
#include "commands/schema.hpp"
#include "commands/transactions.hpp"

namespace dovra {

namespace {

using T = ArgType;

// C++ has no zero-length arrays, so this holds one placeholder entry that none() leaves out of its
// span.
constexpr ArgSpec kNone[] = {{"", T::Text}};
constexpr std::span<const ArgSpec> none() { return {kNone, 0}; }

constexpr ArgSpec kConfig[] = {{"config", T::Config}};
constexpr ArgSpec kConnectionId[] = {{"connectionId", T::Text}};
constexpr ArgSpec kConnectionDb[] = {{"connectionId", T::Text}, {"database", T::Text}};
constexpr ArgSpec kConnectionDbTable[] = {
    {"connectionId", T::Text}, {"database", T::Text}, {"table", T::Text}};
// Both sort arguments are optional texts, and get_table_data passes them on as they come.
constexpr ArgSpec kTableData[] = {{"connectionId", T::Text}, {"database", T::Text},
                                  {"table", T::Text},        {"page", T::Integer},
                                  {"pageSize", T::Integer},  {"sortCol", T::OptionalText},
                                  {"sortDir", T::OptionalText}};
// The caller picks queryId, and cancel_query later names the running statement by the same value.
constexpr ArgSpec kExecuteQuery[] = {{"connectionId", T::Text},
                                     {"database", T::Text},
                                     {"query", T::Text},
                                     {"queryId", T::Text}};
constexpr ArgSpec kQueryId[] = {{"queryId", T::Text}};
constexpr ArgSpec kTransactionId[] = {{"transactionId", T::Text}};
// Takes no connectionId: the transaction found by its id runs the statement on a pool of its own.
constexpr ArgSpec kTransactionQuery[] = {{"transactionId", T::Text}, {"query", T::Text}};
constexpr ArgSpec kMongoUpdate[] = {{"connectionId", T::Text}, {"database", T::Text},
                                    {"collection", T::Text},   {"idJson", T::Text},
                                    {"field", T::Text},        {"valueJson", T::Text}};
constexpr ArgSpec kMongoDelete[] = {{"connectionId", T::Text},
                                    {"database", T::Text},
                                    {"collection", T::Text},
                                    {"idJsons", T::TextList}};
constexpr ArgSpec kRedisUpdate[] = {{"connectionId", T::Text}, {"database", T::Text},
                                    {"key", T::Text},          {"field", T::Text},
                                    {"valueJson", T::Text}};
constexpr ArgSpec kRedisDelete[] = {
    {"connectionId", T::Text}, {"database", T::Text}, {"keys", T::TextList}};
constexpr ArgSpec kConnections[] = {{"connections", T::ConfigList}};
// mqtt_subscribe keeps a qos of 1 or 2 and turns every other byte into 0, so 3 subscribes at QoS
// 0.
constexpr ArgSpec kMqttTopicQos[] = {
    {"connectionId", T::Text}, {"topic", T::Text}, {"qos", T::Byte}};
constexpr ArgSpec kMqttTopic[] = {{"connectionId", T::Text}, {"topic", T::Text}};
constexpr ArgSpec kMqttPublish[] = {{"connectionId", T::Text},
                                    {"topic", T::Text},
                                    {"payload", T::Text},
                                    {"qos", T::Byte},
                                    {"retain", T::Boolean}};

using namespace commands;
constexpr Mode kTask = Mode::Task;
constexpr Mode kInline = Mode::Inline;

// The size is written out: a 27th entry does not compile until it is raised, and removing an entry
// means lowering it too. Only the two saved-list commands are inline. They go through the
// persistence store, while the tasks include calls that wait on database servers or brokers.
const std::array<CommandSpec, 26> kCommands = {{
    {"connect", kConfig, kTask, connect},
    {"test_connection", kConfig, kTask, test_connection},
    {"disconnect", kConnectionId, kTask, disconnect},
    {"connect_demo", none(), kTask, connect_demo},
    {"get_databases", kConnectionId, kTask, get_databases},
    {"get_tables", kConnectionDb, kTask, get_tables},
    {"get_columns", kConnectionDbTable, kTask, get_columns},
    {"get_primary_keys", kConnectionDbTable, kTask, get_primary_keys},
    {"get_table_data", kTableData, kTask, get_table_data},
    {"execute_query", kExecuteQuery, kTask, execute_query},
    {"cancel_query", kQueryId, kTask, cancel_query},
    {"begin_transaction", kConnectionDb, kTask, begin_transaction},
    {"execute_in_transaction", kTransactionQuery, kTask, execute_in_transaction},
    {"commit_transaction", kTransactionId, kTask, commit_transaction},
    {"rollback_transaction", kTransactionId, kTask, rollback_transaction},
    {"mongo_update_field", kMongoUpdate, kTask, mongo_update_field},
    {"mongo_delete_documents", kMongoDelete, kTask, mongo_delete_documents},
    {"redis_update_field", kRedisUpdate, kTask, redis_update_field},
    {"redis_delete_keys", kRedisDelete, kTask, redis_delete_keys},
    {"load_connections", none(), kInline, load_connections},
    {"save_connections", kConnections, kInline, save_connections},
    {"mqtt_connect", kConfig, kTask, mqtt_connect},
    {"mqtt_disconnect", kConnectionId, kTask, mqtt_disconnect},
    {"mqtt_subscribe", kMqttTopicQos, kTask, mqtt_subscribe},
    {"mqtt_unsubscribe", kMqttTopic, kTask, mqtt_unsubscribe},
    {"mqtt_publish", kMqttPublish, kTask, mqtt_publish},
}};

}  // namespace

// The span points into the static array, so callers may keep it while the program runs.
std::span<const CommandSpec> command_table() { return kCommands; }

// Passes the table to the overload that takes one. The entry found belongs to the table, so the
// caller must not free it.
const CommandSpec* find_command(std::string_view name) { return find_command(kCommands, name); }

}  // namespace dovra
