#pragma once

#include <memory>

#include "db/mongo/mongo_client_options.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"

typedef struct _mongoc_client_t mongoc_client_t;
typedef struct _mongoc_client_pool_t mongoc_client_pool_t;

namespace dovra::db {

struct MongocClientDeleter {
  void operator()(mongoc_client_t* client) const;
};
using MongocClientPtr = std::unique_ptr<mongoc_client_t, MongocClientDeleter>;

class MongoQuerySockets;

// The MongoDB client of one open connection: the driver's thread-safe pool
// of clients, shared by every copy of the connection and shut down with the
// last one. Each operation borrows a client for its own duration.
class MongoClient {
 public:
  // A client borrowed from the pool, handed back when dropped.
  class Lease {
   public:
    Lease(mongoc_client_pool_t* pool, mongoc_client_t* client) : pool_(pool), client_(client) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), client_(other.client_) {
      other.client_ = nullptr;
    }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    mongoc_client_t* get() const { return client_; }

   private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* client_;
  };

  // Creates the client from `mongo_client_options` of `config` and runs
  // {"ping": 1} on "admin". Failures read "MongoDB connection failed: " and
  // the driver's text; nothing stays open then.
  static Result<std::shared_ptr<MongoClient>> connect(const models::ConnectionConfig& config);
  // The client alone, without the ping: nothing is sent until first used.
  // Failures carry the same prefix.
  static Result<std::shared_ptr<MongoClient>> open(const models::ConnectionConfig& config);

  ~MongoClient();
  MongoClient(const MongoClient&) = delete;
  MongoClient& operator=(const MongoClient&) = delete;

  Lease lease() const;

  // A client of its own for one query, with the same settings, whose
  // connections go through `sockets` so that cancel can cut them. It is not
  // part of the pool and closes when dropped; `sockets` must outlive it.
  MongocClientPtr query_client(MongoQuerySockets& sockets) const;

 private:
  MongoClient(MongoUri uri, mongoc_client_pool_t* pool);

  MongoUri uri_;
  mongoc_client_pool_t* pool_;
};

}  // namespace dovra::db
