/*
 * Writes to a MongoDB collection by "_id": one function sets a field of a single document, the
 * other deletes a list of documents. Both take the same path: the names are checked, the texts are
 * turned into BSON, the selector is built, and only then is a client leased and the command sent,
 * so input refused here never takes up a client. The result is a count that count_in_reply reads
 * out of the driver's reply.
 */
#include "db/mongo/mongo_edit.hpp"

#include <mongoc/mongoc.h>

#include "db/mongo/mongo_codec.hpp"
#include "db/mongo/mongo_collection.hpp"
#include "db/mongo/mongo_name.hpp"

namespace dovra::db {

namespace {

// A count of the driver's write reply ("matchedCount", "deletedCount"); 0
// when it is missing.
std::uint64_t count_in_reply(const bson_t& reply, const char* key) {
  bson_iter_t it;
  // A count held as int32, int64 or double passes this check and is converted to int64.
  if (bson_iter_init_find(&it, &reply, key) && BSON_ITER_HOLDS_NUMBER(&it))
    return static_cast<std::uint64_t>(bson_iter_as_int64(&it));
  return 0;
}

}  // namespace

Result<std::uint64_t> mongo_update_field(const MongoClient& client, const std::string& database,
                          const std::string& collection, const std::string& id_json,
                          const std::string& field, const std::string& value_json) {
  if (auto s = check_mongo_names({database, collection}); !s) return std::move(s).take_error();
  auto id = json_or_string_to_bson(id_json);
  if (!id) return std::move(id).take_error();
  auto value = json_or_string_to_bson(value_json);
  if (!value) return std::move(value).take_error();

  BsonPtr selector = new_bson();
  BSON_APPEND_VALUE(selector.get(), "_id", &id->get());
  BsonPtr update = new_bson();
  bson_t set;
  // `set` writes into the buffer of `update`, so `update` must be left alone until the matching
  // end call, which comes before the append's outcome is looked at.
  BSON_APPEND_DOCUMENT_BEGIN(update.get(), "$set", &set);
  // libbson refuses a key only for an embedded NUL; sending the update
  // anyway would send an empty $set.
  const bool appended =
      bson_append_value(&set, field.data(), static_cast<int>(field.size()), &value->get());
  bson_append_document_end(update.get(), &set);
  if (!appended) return err(kMongoNameWithNul);

  auto lease = client.lease();
  // Declared after the lease, the collection is destroyed before the client is given back.
  MongoCollection coll(lease.get(), database, collection);
  bson_t reply;
  bson_error_t error;
  const bool ok =
      mongoc_collection_update_one(coll.get(), selector.get(), update.get(), nullptr, &reply, &error);
  const std::uint64_t matched = ok ? count_in_reply(reply, "matchedCount") : 0;
  // The driver sets up the reply on failure too, so it is destroyed on both paths, after the count
  // has been read.
  bson_destroy(&reply);
  if (!ok) return err(error.message);
  return matched;
}

Result<std::uint64_t> mongo_delete_documents(const MongoClient& client, const std::string& database,
                                             const std::string& collection,
                                             const std::vector<std::string>& id_jsons) {
  if (auto s = check_mongo_names({database, collection}); !s) return std::move(s).take_error();
  std::vector<BsonValue> ids;
  ids.reserve(id_jsons.size());
  for (const auto& text : id_jsons) {
    auto id = json_or_string_to_bson(text);
    if (!id) return std::move(id).take_error();
    ids.push_back(std::move(*id));
  }

  BsonPtr selector = new_bson();
  bson_t id_doc;
  bson_t in;
  BSON_APPEND_DOCUMENT_BEGIN(selector.get(), "_id", &id_doc);
  BSON_APPEND_ARRAY_BEGIN(&id_doc, "$in", &in);
  // A BSON array is a document keyed by position: three ids are stored under "0", "1" and "2".
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string index = std::to_string(i);
    BSON_APPEND_VALUE(&in, index.c_str(), &ids[i].get());
  }
  bson_append_array_end(&id_doc, &in);
  bson_append_document_end(selector.get(), &id_doc);

  auto lease = client.lease();
  MongoCollection coll(lease.get(), database, collection);
  bson_t reply;
  bson_error_t error;
  const bool ok = mongoc_collection_delete_many(coll.get(), selector.get(), nullptr, &reply, &error);
  const std::uint64_t deleted = ok ? count_in_reply(reply, "deletedCount") : 0;
  bson_destroy(&reply);
  if (!ok) return err(error.message);
  return deleted;
}

}  // namespace dovra::db
