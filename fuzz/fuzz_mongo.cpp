// The MongoDB codec and the query runner's reader: values and filters
// as the page sends them (deep ones included), and documents of any shape
// as a server might send them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/mongo/mongo_codec.hpp"
#include "db/mongo/mongo_query.hpp"
#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)dovra::db::json_or_string_to_bson(text);
  if (auto spec = dovra::db::read_mongo_query_spec(text)) {
    if (spec->filter) (void)dovra::db::json_to_document(*spec->filter);
    if (spec->sort) (void)dovra::db::json_to_document(*spec->sort);
  }
  // The same bytes as a BSON document, when libbson calls them one.
  bson_t doc;
  if (bson_init_static(&doc, data, size) && bson_validate(&doc, BSON_VALIDATE_NONE, nullptr)) {
    std::vector<dovra::db::BsonPtr> docs;
    docs.push_back(dovra::db::BsonPtr(bson_copy(&doc)));
    (void)dovra::to_compact(dovra::db::bson_to_relaxed_json(doc));
    const auto table = dovra::db::flatten_mongo_docs(docs);
    for (const auto& row : table.rows)
      for (const auto& cell : row) (void)dovra::to_compact(cell);
  }
  return 0;
}
