#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/connection_config.hpp"

struct redisContext;
struct redisReply;

namespace dovra::db {

// "+5", "-1", "42": an optional sign, then ASCII digits only, within the
// signed 64-bit range; nothing else (no blanks) is a number.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

// The database index a connection's settings name: `database` with Unicode
// blanks around it removed, when it is a number above 0; else 0.
std::int64_t redis_db_index(const models::ConnectionConfig& config);

// The index a command's `database` argument selects: the argument itself when
// it reads as a plain decimal number (a negative one is passed on and left to
// the server to refuse), else the connection's own index.
std::int64_t redis_index_for(const std::string& database, const models::ConnectionConfig& config);

struct RedisConnectionInfo {
  std::string host;
  std::uint16_t port = 0;
  std::int64_t db = 0;
  std::optional<std::string> username;  // absent when empty
  std::optional<std::string> password;  // absent when empty
};

RedisConnectionInfo redis_connection_info(const models::ConnectionConfig& config, std::int64_t db);

// A server that cannot be reached, or one that takes the connection and
// never answers, must not hold a pool thread for ever: connecting gives up
// after kRedisConnectTimeout and every reply is waited for at most
// kRedisReplyTimeout, except in the query runner's command batch, where a
// blocking command (BLPOP) may rightly wait longer and cancel ends it.
inline constexpr std::chrono::seconds kRedisConnectTimeout{30};
inline constexpr std::chrono::seconds kRedisReplyTimeout{30};

struct RedisReplyDeleter {
  void operator()(redisReply* reply) const;
};
using RedisReplyPtr = std::unique_ptr<redisReply, RedisReplyDeleter>;

// One open connection, used by one operation on one thread and closed when
// dropped. Commands go out as binary-safe argument vectors, never as text
// that the server would parse.
class RedisConnection {
 public:
  explicit RedisConnection(redisContext* context);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Sends one command and waits for its reply. A lost connection gives the
  // client's text, an error reply the server's; once the connection is lost
  // every later command fails with the same text.
  Result<RedisReplyPtr> command(const std::vector<std::string_view>& args);

  // Pipelining: `append` queues a command, `next_reply` sends whatever is
  // queued and reads the oldest reply still owed. Every queued command must
  // have its reply read, error replies included (they come back as errors).
  void append(const std::vector<std::string_view>& args);
  Result<RedisReplyPtr> next_reply();

  // The socket, for cancel to shut down while a command waits on it.
  int fd() const;

  // Lifts the reply timeout: later replies are waited for as long as they
  // take. Only for a caller that can end the wait by other means (cancel).
  Status wait_without_reply_timeout();

 private:
  Error lost() const;

  redisContext* context_;
};

// Opens a connection for `db`: logs in when a password is set (with the user
// name when one is set) and switches to `db` when it is not 0. Failures read
// "Redis connection failed: " and the client's or the server's text. The
// connect and every reply are bounded by the timeouts above; a timeout gives
// the client's text ("Connection timed out" for the connect, "Resource
// temporarily unavailable" for a reply).
Result<std::unique_ptr<RedisConnection>> redis_connection(const models::ConnectionConfig& config,
                                                          std::int64_t db);

// The check that opening a Redis connection makes: a connection for the
// settings' own index and a PING, whose reply must be text (its content is
// not compared). Failures read "Redis connection failed: " and the text.
Status redis_ping(const models::ConnectionConfig& config);

// Readers of replies in the shapes the commands promise. A reply of another
// kind, or text that is not UTF-8, fails with a conversion text.
Result<std::string> reply_text(const redisReply& reply);
Result<std::int64_t> reply_integer(const redisReply& reply);
Result<std::vector<std::string>> reply_texts(const redisReply& reply);

}  // namespace dovra::db
