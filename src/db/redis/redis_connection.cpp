/*
 * Opens, drives and closes hiredis connections and reads index numbers and replies strictly.
 * Opening follows a fixed order: connect, keepalive, reply timeout, AUTH when there is a password,
 * SELECT when the index is not 0. Commands are queued by append and answered through next_reply,
 * which turns both a broken context and an error reply into an Error. The reply readers then check
 * the kind of a reply, and for text its UTF-8, before giving out a value.
 */
#include "db/redis/redis_connection.hpp"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <limits>

#include "db/cell_text.hpp"
#include "base/utf8.hpp"
#include "base/keepalive.hpp"

namespace dovra::db {

namespace {

constexpr const char* kConnectionFailed = "Redis connection failed: ";

timeval to_timeval(std::chrono::seconds s) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(s.count());
  return tv;
}

Error not_utf8() {
  return err("Response was of incompatible type: the text is not valid UTF-8");
}

Error wrong_kind(const char* expected) {
  return err(std::string("Response was of incompatible type: expected ") + expected);
}

}  // namespace

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Empty text and a lone sign end here: without a digit there is no number.
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number: its range holds the minimum as well.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before the multiplication, as signed overflow is undefined. Division
    // rounds toward zero: at value -922337203685477580 the digit 8 passes, giving exactly the
    // minimum, while 9 makes the limit -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so "9223372036854775808" is refused while the same
  // digits after a minus are accepted.
  if (value == kMin) return std::nullopt;
  return -value;
}

std::int64_t redis_db_index(const models::ConnectionConfig& config) {
  auto n = parse_decimal_i64(trim_unicode_space(config.database));
  // " 3 " gives 3; "-1", "abc" and empty text give 0.
  return n && *n > 0 ? *n : 0;
}

std::int64_t redis_index_for(const std::string& database, const models::ConnectionConfig& config) {
  // Not trimmed, unlike the configured name: " 3" is no number here and falls back to the
  // connection's own index.
  auto n = parse_decimal_i64(database);
  return n ? *n : redis_db_index(config);
}

RedisConnectionInfo redis_connection_info(const models::ConnectionConfig& config, std::int64_t db) {
  RedisConnectionInfo info;
  info.host = config.host;
  info.port = config.port;
  info.db = db;
  if (!config.username.empty()) info.username = config.username;
  if (!config.password.empty()) info.password = config.password;
  return info;
}

void RedisReplyDeleter::operator()(redisReply* reply) const {
  freeReplyObject(reply);
}

RedisConnection::RedisConnection(redisContext* context) : context_(context) {}

RedisConnection::~RedisConnection() {
  redisFree(context_);
}

int RedisConnection::fd() const {
  return context_->fd;
}

Status RedisConnection::wait_without_reply_timeout() {
  // A zero time is no limit for the socket's receive and send timeouts.
  if (redisSetTimeout(context_, timeval{}) != REDIS_OK) return lost();
  return ok_status();
}

Error RedisConnection::lost() const {
  // hiredis may leave no text, so a fixed one keeps the error from being empty.
  return err(context_->errstr[0] != '\0' ? context_->errstr : "Redis connection lost");
}

// The lengths travel beside the pointers, so an argument may hold zero bytes and needs no
// terminator. hiredis copies the formatted command into its output buffer, so the views need to
// live only until this returns.
void RedisConnection::append(const std::vector<std::string_view>& args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  for (auto a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  // Only fails when memory runs out, which the next read reports.
  redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data());
}

Result<RedisReplyPtr> RedisConnection::next_reply() {
  void* raw = nullptr;
  if (redisGetReply(context_, &raw) != REDIS_OK || raw == nullptr) return lost();
  // Owned before its type is looked at, so an error reply is freed too, after its text has been
  // copied into the Error.
  RedisReplyPtr reply(static_cast<redisReply*>(raw));
  if (reply->type == REDIS_REPLY_ERROR) return err(std::string(reply->str, reply->len));
  return reply;
}

// Expects no reply to be owed from earlier append calls: next_reply would hand back the oldest of
// those instead of this command's own.
Result<RedisReplyPtr> RedisConnection::command(const std::vector<std::string_view>& args) {
  append(args);
  return next_reply();
}

Result<std::unique_ptr<RedisConnection>> redis_connection(const models::ConnectionConfig& config,
                                                          std::int64_t db) {
  const RedisConnectionInfo info = redis_connection_info(config, db);
  redisContext* context =
      redisConnectWithTimeout(info.host.c_str(), info.port, to_timeval(kRedisConnectTimeout));
  if (context == nullptr) return err(std::string(kConnectionFailed) + "out of memory");
  // Owned from here on, so every later return with an error closes the context, including one
  // whose connect failed.
  auto connection = std::make_unique<RedisConnection>(context);
  if (context->err != 0) return err(std::string(kConnectionFailed) + context->errstr);
  enable_keepalive(context->fd);
  // Set before the login, which is the first thing that waits for a reply.
  if (redisSetTimeout(context, to_timeval(kRedisReplyTimeout)) != REDIS_OK)
    return err(std::string(kConnectionFailed) + context->errstr);
  // A user name without a password sends no AUTH at all.
  if (info.password) {
    std::vector<std::string_view> auth{"AUTH"};
    if (info.username) auth.push_back(*info.username);
    auth.push_back(*info.password);
    if (auto r = connection->command(auth); !r) return err(kConnectionFailed + r.error());
  }
  if (info.db != 0) {
    // Named so that the digits outlive the view of them passed to command.
    const std::string index = std::to_string(info.db);
    if (auto r = connection->command({"SELECT", index}); !r)
      return err(kConnectionFailed + r.error());
  }
  return connection;
}

Status redis_ping(const models::ConnectionConfig& config) {
  auto connection = redis_connection(config, redis_db_index(config));
  if (!connection) return std::move(connection).take_error();
  auto pong = (*connection)->command({"PING"});
  if (!pong) return err(kConnectionFailed + pong.error());
  if (auto text = reply_text(**pong); !text) return err(kConnectionFailed + text.error());
  return ok_status();
}

Result<std::string> reply_text(const redisReply& reply) {
  // A nil reply is refused as well, so a missing value is never taken for empty text.
  if (reply.type != REDIS_REPLY_STRING && reply.type != REDIS_REPLY_STATUS)
    return wrong_kind("text");
  std::string text(reply.str, reply.len);
  if (!is_valid_utf8(text)) return not_utf8();
  return text;
}

Result<std::int64_t> reply_integer(const redisReply& reply) {
  if (reply.type != REDIS_REPLY_INTEGER) return wrong_kind("an integer");
  return static_cast<std::int64_t>(reply.integer);
}

Result<std::vector<std::string>> reply_texts(const redisReply& reply) {
  if (reply.type != REDIS_REPLY_ARRAY) return wrong_kind("a list");
  std::vector<std::string> out;
  out.reserve(reply.elements);
  for (std::size_t i = 0; i < reply.elements; ++i) {
    // One element that is nil, not text or not UTF-8 fails the whole list; no partial list is
    // returned.
    auto t = reply_text(*reply.element[i]);
    if (!t) return std::move(t).take_error();
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace dovra::db
