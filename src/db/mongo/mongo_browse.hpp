#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <bson/bson.h>

#include "db/mongo/mongo_client.hpp"
#include "base/result.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// Every database name of the server, in the driver's order.
Result<std::vector<std::string>> mongo_database_names(const MongoClient& client);

// The collections of `database` (given unchanged), each "COLLECTION"; none
// for a database that does not exist.
Result<std::vector<models::TableInfo>> mongo_collections(const MongoClient& client,
                                                         const std::string& database);

// The column type name of a BSON type ("int32", "objectId", "date", ...;
// "mixed" for the rarer types).
std::string mongo_type_name(bson_type_t type);

// Columns sampled from the first 50 documents in the server's natural order:
// each top-level name once, typed by the first value met, "_id" first and
// not nullable, every other name nullable.
Result<std::vector<models::ColumnInfo>> mongo_sample_columns(const MongoClient& client,
                                                             const std::string& database,
                                                             const std::string& collection);

// One page of a collection: an exact count of every document, then a find
// with limit `page_size` (unchanged, the server judges 0 and negatives),
// skip page * page_size when positive, and, when `sort_col` is not empty, a
// sort on that one field (-1 when `sort_dir` is "desc" in any ASCII case,
// else 1). row_count is the count.
Result<models::QueryResult> mongo_table_page(const MongoClient& client, const std::string& database,
                                             const std::string& collection, std::int64_t page,
                                             std::int64_t page_size,
                                             const std::optional<std::string>& sort_col,
                                             const std::optional<std::string>& sort_dir);

}  // namespace dovra::db
