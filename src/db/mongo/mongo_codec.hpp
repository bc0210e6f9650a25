#pragma once

#include <string_view>
#include <vector>

#include "db/mongo/mongo_bson.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// Values cross between the page's JSON and BSON as MongoDB Extended JSON
// (version 2) through libbson's own reader and writer: the canonical and the
// relaxed forms are read alike ({"$oid": ...}, {"$numberLong": "7"},
// {"$date": ...}, ...), and cells are written in the relaxed form. Plain
// numbers read as a 32-bit integer when they fit, else a 64-bit integer,
// else (a fraction, an exponent, or beyond the 64-bit range) a double.

// A filter or sort document. Fails with "Invalid BSON value: " and the
// reader's text, or with "Expected a JSON object" when the value is not a
// document (an array, a scalar, or a typed wrapper such as a lone "$oid").
Result<BsonPtr> json_to_document(const Json& value);

// An "_id" or a new field value sent by the page as text: the JSON value it
// holds when it is JSON (blanks around it allowed), else the text itself as
// a string, unchanged. Fails only for JSON that is not valid Extended JSON.
Result<BsonValue> json_or_string_to_bson(std::string_view text);

// Documents as a table: one column per top-level field name in first-seen
// order with "_id" moved to the front, one row per document with null where
// a document lacks the field, nested documents and arrays whole in their
// cell. row_count is the number of documents, the time 0.
models::QueryResult flatten_mongo_docs(const std::vector<BsonPtr>& docs);

// A document in relaxed Extended JSON, keys in field order.
Json bson_to_relaxed_json(const bson_t& doc);

}  // namespace dovra::db
