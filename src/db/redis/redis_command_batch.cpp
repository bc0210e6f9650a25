/*
 * Runs the lines of a query text in turn over one freshly opened Redis connection and gathers a
 * row for each command sent. A line is cut off, trimmed, tokenized and sent, and its reply turned
 * into a JSON cell, before the next one is looked at. The interrupt is armed before the reply
 * timeout is lifted, since after that no time limit ends a wait for a reply.
 */
#include "db/redis/redis_command_batch.hpp"

#include <sys/socket.h>

#include <hiredis/hiredis.h>

#include "db/cell_text.hpp"
#include "db/redis/redis_connection.hpp"
#include "db/redis/redis_reply.hpp"
#include "db/redis/redis_tokenizer.hpp"
#include "db/redis/redis_value_codec.hpp"
#include "db/scoped_interrupt.hpp"
#include "base/utf8.hpp"

namespace dovra::db {

Result<models::QueryResult> redis_run_command_query(const models::ConnectionConfig& config,
                                                    std::int64_t db, const std::string& query,
                                                    Clock::time_point start, AbortHandle* abort) {
  auto connection = redis_connection(config, db);
  if (!connection) return std::move(connection).take_error();
  RedisConnection& conn = **connection;
  const int fd = conn.fd();
  // Disarmed before the connection closes (declared after it).
  ScopedInterrupt interrupt(abort, [fd] { ::shutdown(fd, SHUT_RDWR); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  // A blocking command (BLPOP, WAIT) may rightly outwait the reply timeout;
  // cancel is what ends a wait here.
  if (auto s = conn.wait_without_reply_timeout(); !s)
    return err("Redis connection failed: " + s.error());

  models::QueryResult result;
  result.columns = {"command", "result"};
  std::string_view rest = query;
  while (!rest.empty()) {
    // With "PING\nGET a", lf is 4, so line is "PING" and rest is "GET a". On the last line lf is
    // npos: substr takes all that is left and rest becomes empty, which ends the loop.
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    line = trim_unicode_space(line);
    if (line.empty() || line.front() == '#') continue;
    const auto tokens = redis_tokenize(line);
    if (tokens.empty()) continue;
    // Looked at again before each send: once the socket is shut down, the remaining lines would
    // otherwise each add an ERROR row.
    if (abort != nullptr && abort->cancelled()) return err(kQueryCancelled);

    std::vector<std::string_view> args(tokens.begin(), tokens.end());
    auto reply = conn.command(args);
    Json cell = reply ? redis_value_to_json(redis_value_from_reply(**reply))
                      : Json("ERROR: " + reply.error());
    result.rows.push_back({Json(std::string(line)), std::move(cell)});
  }
  result.row_count = result.rows.size();
  result.execution_time_ms = elapsed_ms(start);
  return result;
}

}  // namespace dovra::db
