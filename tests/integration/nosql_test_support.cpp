/*
 * Gives the tests their own way to the Redis and MongoDB servers, apart from the commands under
 * test. The settings come from environment variables, and both the admin helpers and the configs
 * handed to the app are built from the same functions, so they reach the same servers. Setup that
 * cannot go on throws, while a failed insert or pipelined command is recorded and the rest
 * continues. MongoScratch leases a client for each operation and frees its driver handles before
 * the lease ends. SilentServer listens without ever accepting, so clients connect but get no
 * reply.
 */
#include "nosql_test_support.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <unistd.h>

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <mongoc/mongoc.h>

#include <stdexcept>

#include "db/redis/redis_reply.hpp"
#include "db/redis/redis_value_codec.hpp"
#include "support/fake_host.hpp"
#include "support/loopback.hpp"
#include "support/unique_name.hpp"

namespace dovra::testing::nosql {

std::string unique_name(const std::string& prefix) {
  return prefix + "_" + unique_suffix();
}

// With the default arguments the user name and password stay unset and the login is that of the
// default user; the two ACL variables are read only when acl_user is true.
models::ConnectionConfig redis_config(const std::string& database, bool acl_user) {
  models::ConnectionConfig c;
  c.id = "redis-test";
  c.name = "Redis test";
  c.db_type = "redis";
  c.host = require_env("DOVRA_TEST_REDIS_HOST");
  // std::stoi throws when the text does not start with a number; the cast then narrows it to the
  // port's 16 bits.
  c.port = static_cast<std::uint16_t>(std::stoi(require_env("DOVRA_TEST_REDIS_PORT")));
  if (acl_user) {
    c.username = require_env("DOVRA_TEST_REDIS_USER");
    c.password = require_env("DOVRA_TEST_REDIS_PASSWORD");
  }
  c.database = database;
  return c;
}

Json redis_config_json(const std::string& database, bool acl_user) {
  return Json(redis_config(database, acl_user));
}

// A constructor cannot return an error, so a failed connection throws, and conn_ is set in every
// RedisAdmin that exists.
RedisAdmin::RedisAdmin(std::int64_t db) {
  auto c = db::redis_connection(redis_config(), db);
  if (!c) throw std::runtime_error(c.error());
  conn_ = std::move(*c);
}

Json RedisAdmin::run(const std::vector<std::string>& args) {
  // The views point into args, which outlives the call, so no argument is copied. Their lengths
  // are kept, so values may contain any bytes.
  std::vector<std::string_view> views(args.begin(), args.end());
  auto r = conn_->command(views);
  if (!r) {
    ADD_FAILURE() << args.front() << ": " << r.error();
    throw std::runtime_error(r.error());
  }
  // The reply keeps its type: an integer becomes a JSON number, which lets a test compare EXISTS
  // with 0.
  return db::redis_value_to_json(db::redis_value_from_reply(**r));
}

// Sends everything first, then reads exactly one reply per command. Redis replies in order, so
// index i names the command that failed. An error does not stop the loop, as unread replies would
// be taken for those of later commands.
void RedisAdmin::run_all(const std::vector<std::vector<std::string>>& commands) {
  for (const auto& c : commands) conn_->append(std::vector<std::string_view>(c.begin(), c.end()));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto r = conn_->next_reply();
    if (!r) ADD_FAILURE() << commands[i].front() << ": " << r.error();
  }
}

models::ConnectionConfig mongo_config() {
  models::ConnectionConfig c;
  c.id = "mongo-test";
  c.name = "MongoDB test";
  c.db_type = "mongodb";
  c.host = require_env("DOVRA_TEST_MONGO_HOST");
  c.port = static_cast<std::uint16_t>(std::stoi(require_env("DOVRA_TEST_MONGO_PORT")));
  return c;
}

Json mongo_config_json() {
  return Json(mongo_config());
}

std::shared_ptr<db::MongoClient> mongo_connect() {
  auto c = db::MongoClient::connect(mongo_config());
  if (!c) {
    ADD_FAILURE() << c.error();
    throw std::runtime_error(c.error());
  }
  return *c;
}

// The length is passed along, so the text needs no terminator. The driver returns null for
// malformed JSON and fills in the error; otherwise the BsonPtr owns the document.
db::BsonPtr bson_from_json(const std::string& extended_json) {
  bson_error_t error;
  db::BsonPtr doc(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(extended_json.data()),
                                     static_cast<ssize_t>(extended_json.size()), &error));
  if (!doc) throw std::runtime_error(std::string("bad test document: ") + error.message);
  return doc;
}

// Only a name is chosen here: MongoDB creates a database with the first write to it.
MongoScratch::MongoScratch() : name_(unique_name("dovra_t")), client_(mongo_connect()) {}

// The lease is declared first and so ends last: a database handle must be destroyed before its
// client is given up.
MongoScratch::~MongoScratch() {
  auto lease = client_->lease();
  mongoc_database_t* db = mongoc_client_get_database(lease.get(), name_.c_str());
  bson_error_t error;
  mongoc_database_drop(db, &error);
  mongoc_database_destroy(db);
}

// Documents go in one by one, so a failure names the one at fault and the others are still tried.
void MongoScratch::insert(const std::string& collection, const std::vector<std::string>& docs) {
  auto lease = client_->lease();
  mongoc_collection_t* coll =
      mongoc_client_get_collection(lease.get(), name_.c_str(), collection.c_str());
  for (const auto& json : docs) {
    db::BsonPtr doc = bson_from_json(json);
    bson_error_t error;
    if (!mongoc_collection_insert_one(coll, doc.get(), nullptr, nullptr, &error))
      ADD_FAILURE() << "insert " << json << ": " << error.message;
  }
  mongoc_collection_destroy(coll);
}

// Makes a collection without documents, which insert cannot do. On failure the driver returns
// null, so there is a handle to destroy only on success.
void MongoScratch::create_collection(const std::string& collection) {
  auto lease = client_->lease();
  mongoc_database_t* db = mongoc_client_get_database(lease.get(), name_.c_str());
  bson_error_t error;
  mongoc_collection_t* coll =
      mongoc_database_create_collection(db, collection.c_str(), nullptr, &error);
  if (coll == nullptr)
    ADD_FAILURE() << "create " << collection << ": " << error.message;
  else
    mongoc_collection_destroy(coll);
  mongoc_database_destroy(db);
}

std::vector<Json> MongoScratch::documents(const std::string& collection) {
  auto lease = client_->lease();
  mongoc_collection_t* coll =
      mongoc_client_get_collection(lease.get(), name_.c_str(), collection.c_str());
  db::BsonPtr filter = db::new_bson();
  // An empty filter matches every document.
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, filter.get(), nullptr, nullptr);
  std::vector<Json> out;
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor, &doc)) {
    // The document belongs to the cursor and lasts only until the next step, so it is turned into
    // text and parsed at once. The text is the driver's allocation and needs bson_free.
    char* text = bson_as_canonical_extended_json(doc, nullptr);
    out.push_back(Json::parse(text));
    bson_free(text);
  }
  bson_error_t error;
  // The loop ends in the same way at the last document and on an error; only this check tells them
  // apart.
  if (mongoc_cursor_error(cursor, &error)) ADD_FAILURE() << error.message;
  mongoc_cursor_destroy(cursor);
  mongoc_collection_destroy(coll);
  return out;
}

// If listening fails, the constructor throws and the destructor does not run; there is no socket
// to close then.
SilentServer::SilentServer() {
  fd_ = listen_local(port_, 16);
  if (fd_ < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) ::close(fd_);
}

// A failed query counts as no connection, so wait_for_client keeps polling until its timeout.
std::size_t SilentServer::waiting_connections() const {
  // For a listening socket the kernel reports its accept queue's length here.
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  return info.tcpi_unacked;
}

// The queue is looked at before the clock, so a client already waiting gives true even with a
// timeout of zero.
bool SilentServer::wait_for_client(std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (waiting_connections() == 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace dovra::testing::nosql
