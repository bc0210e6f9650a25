#pragma once

#include <string>
#include <vector>

#include <mongoc/mongoc.h>

#include "db/mongo/mongo_bson.hpp"
#include "base/result.hpp"

namespace dovra::db {

// The driver's handle of one collection, taken from a client that must
// outlive it, and destroyed with it. The names must hold no NUL
// (check_mongo_names).
class MongoCollection {
 public:
  MongoCollection(mongoc_client_t* client, const std::string& database,
                  const std::string& collection)
      : collection_(
            mongoc_client_get_collection(client, database.c_str(), collection.c_str())) {}
  ~MongoCollection() { mongoc_collection_destroy(collection_); }
  MongoCollection(const MongoCollection&) = delete;
  MongoCollection& operator=(const MongoCollection&) = delete;

  mongoc_collection_t* get() const { return collection_; }

 private:
  mongoc_collection_t* collection_;
};

// Every document of a find, in the order the server sends them. A failure
// while reading gives the driver's text, and the documents read so far are
// dropped.
Result<std::vector<BsonPtr>> mongo_find_all(const MongoCollection& collection,
                                            const bson_t& filter, const bson_t& opts);

}  // namespace dovra::db
