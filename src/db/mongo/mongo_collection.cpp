/*
 * Drains a find cursor into owned documents.
 */
#include "db/mongo/mongo_collection.hpp"

namespace dovra::db {

Result<std::vector<BsonPtr>> mongo_find_all(const MongoCollection& collection,
                                            const bson_t& filter, const bson_t& opts) {
  mongoc_cursor_t* cursor =
      mongoc_collection_find_with_opts(collection.get(), &filter, &opts, nullptr);
  std::vector<BsonPtr> docs;
  // Points into the cursor and is valid only until the next step, hence the copy.
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor, &doc)) docs.push_back(copy_bson(*doc));
  bson_error_t error;
  // The loop ends alike on exhaustion and failure; only this call tells them apart.
  const bool failed = mongoc_cursor_error(cursor, &error);
  mongoc_cursor_destroy(cursor);
  if (failed) return err(error.message);
  return docs;
}

}  // namespace dovra::db
