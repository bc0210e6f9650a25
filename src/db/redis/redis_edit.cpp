#include "db/redis/redis_edit.hpp"

#include <cstdint>
#include <optional>

#include <hiredis/hiredis.h>

#include "db/redis/redis_key_rows.hpp"
#include "models/json_tree.hpp"

namespace dovra::db {

namespace {

// The JSON writer's number form: shortest text that reads back as the same
// double, with ".0" on whole numbers.
std::string score_text(double score) {
  return Json(score).dump();
}

Result<Json> parse_value_json(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  if (json_depth(value) > kMaxJsonDepth) return err("Invalid JSON: " + too_deep_text());
  if (!value.is_discarded()) return value;
  auto tree = models::parse_json_tree(text, 0);
  return err("Invalid JSON: " + tree.syntax_error.value_or("unexpected end of input"));
}

// Runs `commands` one after the other; the first failure ends them.
Status run_in_order(RedisConnection& connection,
                    const std::vector<std::vector<std::string_view>>& commands) {
  for (const auto& command : commands) {
    auto r = connection.command(command);
    if (!r) return std::move(r).take_error();
  }
  return ok_status();
}

// The answer when EXEC found a watched key changed.
constexpr const char* kChangedMeanwhile =
    "Another client changed this key while the edit was being saved, so nothing was changed. "
    "Load it again and repeat the edit.";

// Runs `commands` inside MULTI and EXEC: all of them or, when one is refused
// as it is queued or a key the connection watches changed since WATCH, none.
// Every reply owed is read even after a failure, so the connection stays in
// step.
Status run_atomically(RedisConnection& connection,
                      const std::vector<std::vector<std::string_view>>& commands) {
  connection.append({"MULTI"});
  for (const auto& command : commands) connection.append(command);
  connection.append({"EXEC"});
  std::optional<std::string> first_error;
  const std::size_t owed = commands.size() + 2;
  for (std::size_t i = 0; i < owed; ++i) {
    // A lost connection fails every read at once: nothing waits.
    auto reply = connection.next_reply();
    if (!reply) {
      if (!first_error) first_error = reply.error();
      continue;
    }
    if (i + 1 == owed && (*reply)->type == REDIS_REPLY_NIL && !first_error)
      first_error = kChangedMeanwhile;
    if (i + 1 == owed && (*reply)->type == REDIS_REPLY_ARRAY) {
      for (std::size_t k = 0; k < (*reply)->elements; ++k) {
        const redisReply* r = (*reply)->element[k];
        if (r->type == REDIS_REPLY_ERROR && !first_error) first_error = std::string(r->str, r->len);
      }
    }
  }
  if (first_error) return err(std::move(*first_error));
  return ok_status();
}

// TTL first, then in one transaction DEL, the write (when there is anything
// to write) and EXPIRE (when the old time to live was positive): a failure
// or another client never sees the key gone with the new value missing.
Status replace_value(RedisConnection& connection, const std::string& key,
                     std::vector<std::string_view> write) {
  auto ttl_reply = connection.command({"TTL", key});
  if (!ttl_reply) return std::move(ttl_reply).take_error();
  auto ttl = reply_integer(**ttl_reply);
  if (!ttl) return std::move(ttl).take_error();
  std::vector<std::vector<std::string_view>> commands{{"DEL", key}};
  if (write.size() > 2) commands.push_back(std::move(write));
  const std::string seconds = std::to_string(*ttl);
  if (*ttl > 0) commands.push_back({"EXPIRE", key, seconds});
  return run_atomically(connection, commands);
}

// A row shows only the first kShownEntries of a list or sorted set, and its
// edit sends the whole value it shows: replacing a longer one with that
// would drop every entry the page was never shown.
Status refuse_cut_value(RedisConnection& connection, const std::string& key,
                        const std::string& type) {
  if (type != "list" && type != "zset") return ok_status();
  auto reply = connection.command({type == "list" ? "LLEN" : "ZCARD", key});
  if (!reply) return std::move(reply).take_error();
  auto length = reply_integer(**reply);
  if (!length) return std::move(length).take_error();
  if (*length <= static_cast<std::int64_t>(kShownEntries)) return ok_status();
  return err("This " + std::string(type == "list" ? "list" : "sorted set") + " holds " +
             std::to_string(*length) + " entries and only the first " +
             std::to_string(kShownEntries) +
             " are shown, so saving them would drop the rest: nothing was changed. Change it "
             "with Redis commands in a query tab.");
}

}  // namespace

std::string json_scalar_to_redis_string(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return to_compact(value);
}

Result<std::vector<std::pair<std::string, double>>> redis_parse_zset_value(const Json& value) {
  std::vector<std::pair<std::string, double>> entries;
  if (value.is_array()) {
    entries.reserve(value.size());
    for (const auto& entry : value) {
      const Json* member =
          entry.is_object() && entry.contains("member") ? &entry["member"] : nullptr;
      if (member == nullptr || !member->is_string())
        return err("Each zset entry needs a \"member\" string");
      const Json* score = entry.contains("score") ? &entry["score"] : nullptr;
      if (score == nullptr || !score->is_number())
        return err("Each zset entry needs a numeric \"score\"");
      entries.emplace_back(member->get<std::string>(), score->get<double>());
    }
    return entries;
  }
  if (value.is_object()) {
    entries.reserve(value.size());
    for (const auto& [member, score] : value.items()) {
      if (!score.is_number())
        return err("Score for " + to_compact(Json(member)) + " must be a number");
      entries.emplace_back(member, score.get<double>());
    }
    return entries;
  }
  return err("Expected a JSON array of {member, score} or an object of member: score");
}

Status redis_write_value(RedisConnection& connection, const std::string& key,
                         const std::string& type, const Json& value) {
  if (type == "string") {
    const std::string text = json_scalar_to_redis_string(value);
    return run_atomically(connection, {{"SET", key, text, "KEEPTTL"}});
  }
  // The arguments live here while the command is built from views of them.
  std::vector<std::string> args;
  std::vector<std::string_view> write;
  if (type == "hash") {
    if (!value.is_object()) return err("Expected a JSON object for a hash value");
    write = {"HSET", key};
    for (const auto& [field, v] : value.items()) {
      args.push_back(field);
      args.push_back(json_scalar_to_redis_string(v));
    }
  } else if (type == "list" || type == "set") {
    if (!value.is_array()) return err("Expected a JSON array for a " + type + " value");
    write = {type == "list" ? "RPUSH" : "SADD", key};
    for (const auto& v : value) args.push_back(json_scalar_to_redis_string(v));
  } else if (type == "zset") {
    auto entries = redis_parse_zset_value(value);
    if (!entries) return std::move(entries).take_error();
    write = {"ZADD", key};
    for (const auto& [member, score] : *entries) {
      args.push_back(score_text(score));
      args.push_back(member);
    }
  } else {
    return err("Editing a Redis '" + type + "' key isn't supported yet");
  }
  write.insert(write.end(), args.begin(), args.end());
  return replace_value(connection, key, std::move(write));
}

Result<std::uint64_t> redis_update_field(const models::ConnectionConfig& config,
                                         const std::string& database, const std::string& key,
                                         const std::string& field, const std::string& value_json) {
  auto connection = redis_connection(config, redis_index_for(database, config));
  if (!connection) return std::move(connection).take_error();
  RedisConnection& conn = **connection;
  if (field == "ttl") {
    // EXPIRE answers 0 for a key that is gone; PERSIST answers 0 for that and
    // for a key without a time to live, so EXISTS tells the two apart.
    // The reader takes a non-negative integer as unsigned; only one within
    // the signed range counts.
    const Json ttl = Json::parse(value_json, nullptr, false);
    const bool expire = ttl.is_number_unsigned() && ttl.get<std::uint64_t>() > 0 &&
                        ttl.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
    const std::string seconds = expire ? std::to_string(ttl.get<std::uint64_t>()) : std::string();
    auto reply = expire ? conn.command({"EXPIRE", key, seconds}) : conn.command({"EXISTS", key});
    if (!reply) return std::move(reply).take_error();
    auto found = reply_integer(**reply);
    if (!found) return std::move(found).take_error();
    if (!expire && *found > 0) {
      if (auto s = run_in_order(conn, {{"PERSIST", key}}); !s) return std::move(s).take_error();
    }
    return static_cast<std::uint64_t>(*found > 0 ? 1 : 0);
  }
  if (field == "value") {
    // Whatever is read of the key from here on (its type, its length, its
    // time to live) still holds when the replace runs, or the replace does
    // not: a push between the length check and the replace would otherwise
    // be cut off with the entries never shown.
    if (auto watched = conn.command({"WATCH", key}); !watched)
      return std::move(watched).take_error();
    auto type_reply = conn.command({"TYPE", key});
    if (!type_reply) return std::move(type_reply).take_error();
    auto type = reply_text(**type_reply);
    if (!type) return std::move(type).take_error();
    auto value = parse_value_json(value_json);
    if (!value) return std::move(value).take_error();
    // A key deleted since its row was read is not brought back by the edit.
    if (*type == "none") return std::uint64_t{0};
    if (auto s = refuse_cut_value(conn, key, *type); !s) return std::move(s).take_error();
    if (auto s = redis_write_value(conn, key, *type, *value); !s) return std::move(s).take_error();
    return std::uint64_t{1};
  }
  return err("Unknown field: " + field);
}

Result<std::uint64_t> redis_delete_keys(const models::ConnectionConfig& config,
                                        const std::string& database,
                                        const std::vector<std::string>& keys) {
  if (keys.empty()) return std::uint64_t{0};
  auto connection = redis_connection(config, redis_index_for(database, config));
  if (!connection) return std::move(connection).take_error();
  std::vector<std::string_view> del{"DEL"};
  del.insert(del.end(), keys.begin(), keys.end());
  auto reply = (*connection)->command(del);
  if (!reply) return std::move(reply).take_error();
  auto n = reply_integer(**reply);
  if (!n) return std::move(n).take_error();
  return static_cast<std::uint64_t>(*n);
}

}  // namespace dovra::db
