/*
 * Manages the driver's clients for one connection. Opening turns the config into a URI and builds
 * a pool from it; connecting also proves the server answers, using a leased client. The URI is
 * kept beside the pool because query clients are created from it directly, outside the pool.
 */
#include "db/mongo/mongo_client.hpp"

#include <mongoc/mongoc.h>

#include "db/mongo/mongo_bson.hpp"
#include "db/mongo/mongo_driver.hpp"
#include "db/mongo/mongo_query_sockets.hpp"

namespace dovra::db {

namespace {

constexpr const char* kConnectionFailed = "MongoDB connection failed: ";

}  // namespace

void MongocClientDeleter::operator()(mongoc_client_t* client) const {
  mongoc_client_destroy(client);
}

MongoClient::Lease::~Lease() {
  // A moved-from lease holds null and returns nothing, so each client is pushed back once.
  if (client_ != nullptr) mongoc_client_pool_push(pool_, client_);
}

MongoClient::MongoClient(MongoUri uri, mongoc_client_pool_t* pool)
    : uri_(std::move(uri)), pool_(pool) {}

MongoClient::~MongoClient() {
  // Leases keep the bare pool pointer, so they must all be gone by now.
  mongoc_client_pool_destroy(pool_);
}

MongoClient::Lease MongoClient::lease() const {
  return Lease(pool_, mongoc_client_pool_pop(pool_));
}

Result<std::shared_ptr<MongoClient>> MongoClient::open(const models::ConnectionConfig& config) {
  ensure_mongoc_initialized();
  auto uri = mongo_uri(mongo_client_options(config));
  if (!uri) return err(kConnectionFailed + uri.error());
  mongoc_client_pool_t* pool = mongoc_client_pool_new(uri->get());
  if (pool == nullptr)
    return err(std::string(kConnectionFailed) + "the client could not be created");
  mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
  return std::shared_ptr<MongoClient>(new MongoClient(std::move(*uri), pool));
}

Result<std::shared_ptr<MongoClient>> MongoClient::connect(const models::ConnectionConfig& config) {
  auto client = open(config);
  if (!client) return client;
  BsonPtr ping = new_bson();
  BSON_APPEND_INT32(ping.get(), "ping", 1);
  bson_error_t error;
  bson_t reply;
  // Handed back before the client is dropped on failure (declared after it).
  auto lease = (*client)->lease();
  const bool ok =
      mongoc_client_command_simple(lease.get(), "admin", ping.get(), nullptr, &reply, &error);
  // The driver initializes the reply on failure too, so it is destroyed before the result is
  // checked.
  bson_destroy(&reply);
  if (!ok) return err(kConnectionFailed + std::string(error.message));
  return client;
}

MongocClientPtr MongoClient::query_client(MongoQuerySockets& sockets) const {
  MongocClientPtr client(mongoc_client_new_from_uri(uri_.get()));
  // Creation can yield null, which is passed on without touching the sockets; callers must test
  // the result.
  if (client) {
    mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
    sockets.install(client.get());
  }
  return client;
}

}  // namespace dovra::db
