/*
 * Lets MongoDB be browsed like a relational database: it lists databases and collections, infers
 * columns from sampled documents and reads a collection by pages. Calls that take names check them
 * first, then lease a client and keep the lease while they talk to the server. Driver failures
 * come back as the driver's own message, and documents read for a page are flattened into rows at
 * the end.
 */
#include "db/mongo/mongo_browse.hpp"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <unordered_set>

#include "db/cell_text.hpp"
#include "db/mongo/mongo_codec.hpp"
#include "db/mongo/mongo_collection.hpp"
#include "db/mongo/mongo_name.hpp"
#include "db/order_clause.hpp"
#include "db/pool.hpp"

namespace dovra::db {

namespace {

// Bounds the cost of inferring columns, whatever the collection's size; a field found only in
// later documents is not listed.
constexpr std::int64_t kSampleSize = 50;

// Takes ownership of the driver's null-terminated array: the names are copied, then the array and
// its strings are freed together, so the caller must not touch the pointer afterwards.
std::vector<std::string> take_names(char** names) {
  std::vector<std::string> out;
  for (char** n = names; n != nullptr && *n != nullptr; ++n) out.emplace_back(*n);
  bson_strfreev(names);
  return out;
}

}  // namespace

Result<std::vector<std::string>> mongo_database_names(const MongoClient& client) {
  auto lease = client.lease();
  bson_error_t error;
  char** names = mongoc_client_get_database_names_with_opts(lease.get(), nullptr, &error);
  // A null array is the driver's sign of failure, and `error` is filled only then. A server
  // without visible names gives an array that holds just its terminator, hence an empty list.
  if (names == nullptr) return err(error.message);
  return take_names(names);
}

Result<std::vector<models::TableInfo>> mongo_collections(const MongoClient& client,
                                                         const std::string& database) {
  if (auto s = check_mongo_names({database}); !s) return std::move(s).take_error();
  auto lease = client.lease();
  mongoc_database_t* db = mongoc_client_get_database(lease.get(), database.c_str());
  bson_error_t error;
  char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, &error);
  // Destroyed before the result is looked at, so that the error path releases it too. The names
  // are a separate allocation and stay valid.
  mongoc_database_destroy(db);
  if (names == nullptr) return err(error.message);
  std::vector<models::TableInfo> tables;
  for (auto& n : take_names(names)) tables.push_back({std::move(n), "COLLECTION"});
  return tables;
}

// Gives the names shown as column types. BSON types without a case of their own, regular
// expressions for instance, come out as "mixed".
std::string mongo_type_name(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_DOUBLE:
      return "double";
    case BSON_TYPE_UTF8:
      return "string";
    case BSON_TYPE_ARRAY:
      return "array";
    case BSON_TYPE_DOCUMENT:
      return "object";
    case BSON_TYPE_BOOL:
      return "bool";
    case BSON_TYPE_NULL:
      return "null";
    case BSON_TYPE_INT32:
      return "int32";
    case BSON_TYPE_INT64:
      return "int64";
    case BSON_TYPE_TIMESTAMP:
      return "timestamp";
    case BSON_TYPE_BINARY:
      return "binary";
    case BSON_TYPE_OID:
      return "objectId";
    case BSON_TYPE_DATE_TIME:
      return "date";
    case BSON_TYPE_DECIMAL128:
      return "decimal128";
    default:
      return "mixed";
  }
}

Result<std::vector<models::ColumnInfo>> mongo_sample_columns(const MongoClient& client,
                                                             const std::string& database,
                                                             const std::string& collection) {
  if (auto s = check_mongo_names({database, collection}); !s) return std::move(s).take_error();
  auto lease = client.lease();
  MongoCollection coll(lease.get(), database, collection);
  // An empty filter matches every document, so the sample is simply the first ones the server
  // returns.
  BsonPtr filter = new_bson();
  BsonPtr opts = new_bson();
  BSON_APPEND_INT64(opts.get(), "limit", kSampleSize);
  auto docs = mongo_find_all(coll, *filter, *opts);
  if (!docs) return std::move(docs).take_error();

  // The first value met decides a name's type, whatever later documents hold.
  std::vector<models::ColumnInfo> columns;
  // Looks up names already listed while `columns` keeps the order in which they were first met.
  std::unordered_set<std::string> seen;
  for (const auto& doc : *docs) {
    bson_iter_t it;
    if (!bson_iter_init(&it, doc.get())) continue;
    while (bson_iter_next(&it)) {
      std::string name(bson_iter_key(&it), bson_iter_key_len(&it));
      if (!seen.insert(name).second) continue;
      // Worked out before the name is moved into the column. Apart from _id, which MongoDB
      // requires in each stored document, a field may be missing, so it is listed as nullable.
      const bool is_id = name == "_id";
      columns.push_back(
          {std::move(name), mongo_type_name(bson_iter_type(&it)), !is_id, std::nullopt});
    }
  }
  // Moves _id to the front and keeps the others in order: a, _id, b becomes _id, a, b. An empty
  // sample finds nothing and gives an empty list.
  auto id = std::find_if(columns.begin(), columns.end(),
                         [](const models::ColumnInfo& c) { return c.name == "_id"; });
  if (id != columns.end()) std::rotate(columns.begin(), id, id + 1);
  return columns;
}

Result<models::QueryResult> mongo_table_page(const MongoClient& client, const std::string& database,
                                             const std::string& collection, std::int64_t page,
                                             std::int64_t page_size,
                                             const std::optional<std::string>& sort_col,
                                             const std::optional<std::string>& sort_dir) {
  // Started before the lease, so waiting for a free client counts towards the reported time.
  const auto start = Clock::now();
  if (auto s = check_mongo_names({database, collection}); !s) return std::move(s).take_error();
  // Two's complement wrap-around, without the undefined signed overflow.
  const auto offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(page) *
                                                static_cast<std::uint64_t>(page_size));
  BsonPtr opts = new_bson();
  BSON_APPEND_INT64(opts.get(), "limit", page_size);
  // The server refuses a negative skip, so a negative offset, from a negative page or from
  // wrapping, reads from the start. Page 3 with a size of 20 skips 60 documents.
  BSON_APPEND_INT64(opts.get(), "skip", offset > 0 ? offset : 0);
  if (sort_col && !sort_col->empty()) {
    bson_t sort;
    bson_append_document_begin(opts.get(), "sort", -1, &sort);
    // libbson refuses a key only for an embedded NUL; an unsorted page in
    // its place would look like a sorted one.
    const bool sorted =
        bson_append_int32(&sort, sort_col->data(), static_cast<int>(sort_col->size()),
                          is_descending(sort_dir) ? -1 : 1);
    // The nested document has to be closed before its parent is used again, so this comes ahead of
    // the check and its early return.
    bson_append_document_end(opts.get(), &sort);
    if (!sorted) return err(kMongoNameWithNul);
  }

  // Leased only once the options are complete, so a refused sort key never takes a client. The
  // collection is declared after the lease and is therefore destroyed before it, while the client
  // is still held.
  auto lease = client.lease();
  MongoCollection coll(lease.get(), database, collection);
  BsonPtr filter = new_bson();
  bson_error_t error;
  const std::int64_t count =
      mongoc_collection_count_documents(coll.get(), filter.get(), nullptr, nullptr, nullptr, &error);
  // The driver reports failure as -1, so the sign has to be tested before the count is converted
  // to unsigned below.
  if (count < 0) return err(error.message);

  auto docs = mongo_find_all(coll, *filter, *opts);
  if (!docs) return std::move(docs).take_error();

  auto result = flatten_mongo_docs(*docs);
  // The collection's total, which can be larger than the number of documents on this page.
  result.row_count = static_cast<std::uint64_t>(count);
  result.execution_time_ms = elapsed_ms(start);
  return result;
}

}  // namespace dovra::db
