#pragma once

// Helpers of the MongoDB and Redis tests: settings records for the project's
// Redis 7 and MongoDB test server, names no other test uses, direct access
// for setting data up, and a listener that accepts and never answers (for
// cancel).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/mongo/mongo_bson.hpp"
#include "db/mongo/mongo_client.hpp"
#include "db/redis/redis_connection.hpp"
#include "base/json.hpp"
#include "models/connection_config.hpp"

namespace dovra::testing::nosql {

// A name no other test (or earlier run) uses: prefix, "_", 16 hex digits.
std::string unique_name(const std::string& prefix);

// Redis settings: the passwordless default user, or the ACL user with its
// password; `database` is the index text.
models::ConnectionConfig redis_config(const std::string& database = "0", bool acl_user = false);
Json redis_config_json(const std::string& database = "0", bool acl_user = false);

// Runs commands on the project's Redis for setting data up and checking it.
class RedisAdmin {
 public:
  explicit RedisAdmin(std::int64_t db = 0);
  // The reply as JSON (redis_value_to_json); an error reply fails the test.
  Json run(const std::vector<std::string>& args);
  // Many commands in one pipelined batch; replies are not kept.
  void run_all(const std::vector<std::vector<std::string>>& commands);
  db::RedisConnection& connection() { return *conn_; }

 private:
  std::unique_ptr<db::RedisConnection> conn_;
};

// Databases whose whole key space a test reads (listings): each such test
// owns one index and empties it first; no other test writes there.
inline constexpr std::int64_t kRedisDbKeyGroups = 10;
inline constexpr std::int64_t kRedisDbScanLimit = 11;

// MongoDB test server settings.
models::ConnectionConfig mongo_config();
Json mongo_config_json();
std::shared_ptr<db::MongoClient> mongo_connect();

// A database of its own on the MongoDB test server, dropped at the end.
class MongoScratch {
 public:
  MongoScratch();
  ~MongoScratch();
  const std::string& name() const { return name_; }
  db::MongoClient& client() { return *client_; }
  // Inserts documents given in canonical or relaxed Extended JSON, in order.
  void insert(const std::string& collection, const std::vector<std::string>& extended_json);
  // Every document of a collection in natural order, as relaxed JSON.
  std::vector<Json> documents(const std::string& collection);
  void create_collection(const std::string& collection);

 private:
  std::string name_;
  std::shared_ptr<db::MongoClient> client_;
};

db::BsonPtr bson_from_json(const std::string& extended_json);

// A TCP listener on 127.0.0.1 whose connections are accepted by the kernel
// and never answered: a stand-in for a server stuck in a long command.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  std::uint16_t port() const { return port_; }
  // Connections the kernel took and that wait to be accepted (never).
  std::size_t waiting_connections() const;
  // Until a client connected, within `timeout`; false when none did.
  bool wait_for_client(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace dovra::testing::nosql
