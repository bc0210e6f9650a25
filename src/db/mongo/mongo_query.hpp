#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/mongo/mongo_client.hpp"
#include "db/pool.hpp"
#include "lib/abort_handle.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// The find that a MongoDB query tab runs.
struct MongoQuerySpec {
  std::string collection;
  std::optional<Json> filter;         // absent or null: every document
  std::optional<Json> sort;           // absent or null: no sort
  std::optional<std::int64_t> limit;  // absent or null: 200
};

// Reads a spec from the query text: an object with the keys collection,
// filter, sort and limit in any order (others ignored, none twice), or an
// array of exactly those four in that order; only blanks may follow. Fails
// with the JSON reader's description and its line and column.
Result<MongoQuerySpec> read_mongo_query_spec(std::string_view text);

// Runs a query tab's text on `database` (used as given, even empty):
// "Invalid Mongo query: " and the reader's text for a text that is no spec,
// the codec's texts for a filter or sort that is no document, the driver's
// text for a failing find. The limit goes to the driver unchanged (0 means
// none, a negative one a single batch). The time runs from `start` to the
// end of the flattening.
//
// The find runs on a client of its own whose sockets cancel shuts down, so a
// cancelled query stops waiting on the server at once.
Result<models::QueryResult> mongo_run_find_query(const MongoClient& client,
                                                 const std::string& database,
                                                 const std::string& query, Clock::time_point start,
                                                 AbortHandle* abort = nullptr);

}  // namespace dovra::db
