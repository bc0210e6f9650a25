#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/mongo/mongo_client.hpp"
#include "base/result.hpp"

namespace dovra::db {

// Sets the top-level field `field` (the name as given: a dotted name reaches
// into an embedded document by the server's rules) of the one document whose
// "_id" is `id_json`, both texts read by json_or_string_to_bson, the id
// first. The number of documents the server matched (0 or 1): an id that
// matches nothing is no error, and the page warns of it. The driver's text
// on failure.
Result<std::uint64_t> mongo_update_field(const MongoClient& client, const std::string& database,
                          const std::string& collection, const std::string& id_json,
                          const std::string& field, const std::string& value_json);

// Deletes the documents whose "_id" is one of `id_jsons` (read in order; the
// first that is not valid Extended JSON fails the call before anything is
// sent) with one {"_id": {"$in": [...]}} delete; an empty list is still sent
// and deletes nothing. The server's count of deleted documents.
Result<std::uint64_t> mongo_delete_documents(const MongoClient& client, const std::string& database,
                                             const std::string& collection,
                                             const std::vector<std::string>& id_jsons);

}  // namespace dovra::db
