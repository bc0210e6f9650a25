/*
 * Reads Redis keys together with their type, time to live and value, and turns the values into
 * JSON. redis_group_keys finds the names, and redis_key_rows takes such names in batches, first
 * pipelining TYPE and TTL, then the value commands that the types call for. value_command and
 * decode_value are the two halves of one mapping from type to command and from reply to JSON,
 * shared with redis_fetch_value, so a new type has to be added to both. Replies come back in the
 * order the commands were appended, so each reading loop must mirror its sending loop.
 */
#include "db/redis/redis_key_rows.hpp"

#include <hiredis/hiredis.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "db/redis/redis_keys.hpp"

namespace dovra::db {

namespace {

// Keys read per pipelined batch: bounds what either side buffers.
constexpr std::size_t kBatch = 1000;

// The command that reads a value of this type; none for "none" and types
// that are not read.
std::optional<std::vector<std::string_view>> value_command(const std::string& key,
                                                           const std::string& type) {
  // Redis range ends are inclusive, so 1000 entries are asked for as 0 to 999. The string is
  // static because the returned views point at it after this function has ended; the view of the
  // key likewise needs the caller's string to stay alive.
  static const std::string last_shown = std::to_string(kShownEntries - 1);
  if (type == "string") return std::vector<std::string_view>{"GET", key};
  if (type == "hash") return std::vector<std::string_view>{"HGETALL", key};
  if (type == "list") return std::vector<std::string_view>{"LRANGE", key, "0", last_shown};
  if (type == "set") return std::vector<std::string_view>{"SMEMBERS", key};
  if (type == "zset")
    return std::vector<std::string_view>{"ZRANGE", key, "0", last_shown, "WITHSCORES"};
  return std::nullopt;
}

// Must be asked only for types that value_command gives no command for: "stream" becomes
// "(unsupported type: stream)".
Json value_without_command(const std::string& type) {
  if (type == "none") return nullptr;
  return "(unsupported type: " + type + ")";
}

// Text that does not read as a number gives 0; a result that is not finite
// (an infinite score) gives null.
Json score_json(const std::string& text) {
  // The C form whatever the process's locale: "1.5" is never read as 1.
  static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  const char* begin = text.c_str();
  char* end = nullptr;
  // The whole text has to be used up for the number to count: "1.5" gives 1.5, while "1.5x" stops
  // early and "abc" does not start, so both give 0. "inf" does parse, and the check for finite
  // values turns it into null.
  const double d = text.empty() ? 0 : strtod_l(begin, &end, c_numbers);
  if (text.empty() || end != begin + text.size()) return 0.0;
  if (!std::isfinite(d)) return nullptr;
  return d;
}

// Expects the reply of the command that value_command chose for the same type. A nil reply to GET
// means the key went away after its type was read, and becomes null rather than an error.
Result<Json> decode_value(const std::string& type, const redisReply& reply) {
  if (type == "string") {
    if (reply.type == REDIS_REPLY_NIL) return Json(nullptr);
    auto text = reply_text(reply);
    if (!text) return std::move(text).take_error();
    return Json(std::move(*text));
  }
  auto items = reply_texts(reply);
  if (!items) return std::move(items).take_error();
  if (type == "hash") {
    Json out = Json::object();
    // HGETALL answers a flat list of field, value, field, value, so the loop takes two texts a
    // step; the bound i + 1 leaves out a last text without a partner.
    for (std::size_t i = 0; i + 1 < items->size(); i += 2)
      out[std::move((*items)[i])] = std::move((*items)[i + 1]);
    return out;
  }
  if (type == "zset") {
    Json out = Json::array();
    for (std::size_t i = 0; i + 1 < items->size(); i += 2) {
      Json entry = Json::object();
      entry["member"] = std::move((*items)[i]);
      entry["score"] = score_json((*items)[i + 1]);
      out.push_back(std::move(entry));
    }
    return out;
  }
  // list and set
  Json out = Json::array();
  for (auto& item : *items) out.push_back(std::move(item));
  return out;
}

}  // namespace

// EXISTS is needed because the pattern "user:*" does not match the key "user" itself. That key
// goes in first, so the cut to the limit cannot drop it unless the limit is 0. Sorting comes after
// the cut, so a large group gives the first keys found, not the lowest names.
Result<std::vector<std::string>> redis_group_keys(RedisConnection& connection,
                                                  const std::string& group, std::size_t limit) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  auto exists = connection.command({"EXISTS", group});
  if (!exists) return std::move(exists).take_error();
  auto n = reply_integer(**exists);
  if (!n) return std::move(n).take_error();
  if (*n > 0) {
    keys.push_back(group);
    seen.insert(group);
  }
  auto scanned = redis_scan_keys(connection, group + ":*", limit);
  if (!scanned) return std::move(scanned).take_error();
  for (auto& k : *scanned) {
    // SCAN may hand out a key more than once, and the set lets only the first one through. The set
    // takes its own copy before the string is moved into the list.
    if (seen.insert(k).second) keys.push_back(std::move(k));
  }
  if (keys.size() > limit) keys.resize(limit);
  std::sort(keys.begin(), keys.end());
  return keys;
}

Result<std::vector<RedisKeyRow>> redis_key_rows(RedisConnection& connection,
                                                const std::vector<std::string>& keys) {
  std::vector<RedisKeyRow> rows;
  rows.reserve(keys.size());
  // With 2500 keys the batches are 0 to 999, 1000 to 1999 and 2000 to 2499.
  for (std::size_t from = 0; from < keys.size(); from += kBatch) {
    const std::size_t to = std::min(keys.size(), from + kBatch);
    const std::size_t n = to - from;

    for (std::size_t i = from; i < to; ++i) {
      connection.append({"TYPE", keys[i]});
      connection.append({"TTL", keys[i]});
    }
    std::vector<Result<std::string>> types;
    std::vector<Result<std::int64_t>> ttls;
    types.reserve(n);
    ttls.reserve(n);
    // Both replies of a key are taken even when one failed, which keeps the later replies matched
    // to their keys. Failures are stored here and reported only in the last loop.
    for (std::size_t i = 0; i < n; ++i) {
      auto type = connection.next_reply();
      types.push_back(type ? reply_text(**type)
                           : Result<std::string>(std::move(type).take_error()));
      auto ttl = connection.next_reply();
      ttls.push_back(ttl ? reply_integer(**ttl)
                         : Result<std::int64_t>(std::move(ttl).take_error()));
    }

    // Values only for keys whose type was read: a key whose TYPE failed
    // ends the reading there, before its value would have been asked for.
    std::vector<bool> asked(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      if (!types[i] || !ttls[i]) continue;
      if (auto command = value_command(keys[from + i], *types[i])) {
        connection.append(*command);
        asked[i] = true;
      }
    }
    std::vector<std::optional<Result<Json>>> values(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!asked[i]) continue;
      auto reply = connection.next_reply();
      values[i] =
          reply ? decode_value(*types[i], **reply) : Result<Json>(std::move(reply).take_error());
    }

    // Walking the keys in order, and type, TTL and value within each key, makes the first failure
    // in key order the one returned, even though the replies came in two rounds. Later batches are
    // then not sent.
    for (std::size_t i = 0; i < n; ++i) {
      if (!types[i]) return std::move(types[i]).take_error();
      if (!ttls[i]) return std::move(ttls[i]).take_error();
      Json value;
      if (values[i]) {
        if (!*values[i]) return std::move(*values[i]).take_error();
        value = std::move(**values[i]);
      } else {
        value = value_without_command(*types[i]);
      }
      // The type is moved out only here, after decoding and value_without_command have used it.
      rows.push_back({keys[from + i], std::move(*types[i]), *ttls[i], std::move(value)});
    }
  }
  return rows;
}

Result<RedisKeyRow> redis_key_row(RedisConnection& connection, const std::string& key) {
  auto rows = redis_key_rows(connection, {key});
  if (!rows) return std::move(rows).take_error();
  // One key in gives exactly one row out when the reading succeeds, so front() has an element.
  return std::move(rows->front());
}

Result<Json> redis_fetch_value(RedisConnection& connection, const std::string& key,
                               const std::string& type) {
  auto command = value_command(key, type);
  if (!command) return value_without_command(type);
  auto reply = connection.command(*command);
  if (!reply) return std::move(reply).take_error();
  return decode_value(type, **reply);
}

}  // namespace dovra::db
