/*
 * Turns the text of a query tab into a find and runs it. The JSON parser gives a shallow tree,
 * SpecReader walks its root into a MongoQuerySpec, and mongo_run_find_query converts filter and
 * sort to BSON, opens a client for this one query and flattens the documents into a result. Errors
 * in the spec's fields carry a position in the text, so the reader keeps the text next to the
 * tree. The conversions come before the client is created, so a bad spec opens no connection.
 */
#include "db/mongo/mongo_query.hpp"

#include <mongoc/mongoc.h>

#include <array>
#include <limits>
#include <vector>

#include "db/cell_text.hpp"
#include "db/mongo/mongo_codec.hpp"
#include "db/mongo/mongo_collection.hpp"
#include "db/mongo/mongo_name.hpp"
#include "db/mongo/mongo_query_sockets.hpp"
#include "db/scoped_interrupt.hpp"
#include "models/json_tree.hpp"

namespace dovra::db {

namespace {

using models::JsonNode;

// The order matters: a name's index is its place in the array form, its case in fill and its slot
// in `seen`, where 0 stands for the required collection.
constexpr std::array<std::string_view, 4> kFields = {"collection", "filter", "sort", "limit"};
constexpr std::int64_t kDefaultLimit = 200;

// Reads the query out of the text's tree, which keeps the root's children
// and, below them, only where each value starts and ends: filter and sort
// are read again from their own stretch of the text, whole.
class SpecReader {
 public:
  // Keeps a view and a reference, so the text and the syntax error must outlive the reader.
  SpecReader(std::string_view text, const std::optional<std::string>& syntax_error)
      : text_(text), syntax_error_(syntax_error) {}

  Result<MongoQuerySpec> read(const JsonNode& root) const {
    if (root.kind == JsonNode::Kind::object) return from_object(root);
    if (root.kind == JsonNode::Kind::array) return from_array(root);
    return type_error(root, "struct MongoQuerySpec");
  }

 private:
  Result<MongoQuerySpec> from_object(const JsonNode& n) const {
    MongoQuerySpec spec;
    std::array<bool, kFields.size()> seen{};
    for (const auto& m : n.members) {
      // Ends as the key's index, or as kFields.size() for an unknown key: "sort" gives 2, while
      // "skip" gives 4 and is passed over unless its value is cut off.
      std::size_t f = 0;
      while (f < kFields.size() && kFields[f] != m.key) ++f;
      if (m.value.kind == JsonNode::Kind::missing) return syntax_error();
      if (f == kFields.size()) {
        if (m.value.truncated) return syntax_error();
        continue;
      }
      // Checked before the value is read, so a second "limit" is refused whatever it holds, at the
      // position behind the key and any blanks.
      if (seen[f]) return fail(duplicate_field(m.key), after_blanks(m.key_end));
      if (auto s = fill(f, m.value, spec); !s) return std::move(s).take_error();
      seen[f] = true;
    }
    // Comes before the check for the collection, so a text that breaks off is reported as a syntax
    // error and not as a missing field.
    if (n.truncated) return syntax_error();
    if (!seen[0]) return fail(missing_field("collection"), n.end);
    return spec;
  }

  Result<MongoQuerySpec> from_array(const JsonNode& n) const {
    MongoQuerySpec spec;
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      // ["users", {}] stops at f = 2, which is passed on as the length found. If the text breaks
      // off there, the syntax error is reported instead.
      if (f >= n.elements.size()) {
        if (n.truncated) return syntax_error();
        return fail(invalid_length(f, "struct MongoQuerySpec with 4 elements"), n.end);
      }
      if (auto s = fill(f, n.elements[f], spec); !s) return std::move(s).take_error();
    }
    // The + 1 counts the first character of the fifth element as consumed, so the error points at
    // that element.
    if (n.elements.size() > kFields.size())
      return fail("trailing characters", n.elements[kFields.size()].start + 1);
    if (n.truncated) return syntax_error();
    return spec;
  }

  Status fill(std::size_t field, const JsonNode& n, MongoQuerySpec& spec) const {
    if (n.truncated) return syntax_error();
    switch (field) {
      case 0:
        if (!n.value.is_string()) return type_error(n, "a string");
        spec.collection = n.value.get<std::string>();
        return ok_status();
      case 1:
      case 2: {
        if (n.kind == JsonNode::Kind::scalar && n.value.is_null()) return ok_status();
        // The end offset is exclusive: in {"collection":"a","filter":{"x":1}} the filter runs from
        // 27 to 34, and those 7 characters are parsed again.
        Json whole = n.kind == JsonNode::Kind::scalar
                         ? n.value
                         : Json::parse(text_.substr(n.start, n.end - n.start), nullptr, false);
        (field == 1 ? spec.filter : spec.sort) = std::move(whole);
        return ok_status();
      }
      default:
        if (n.value.is_null() && n.kind == JsonNode::Kind::scalar) return ok_status();
        // The limit must be written as an integer: 5 is taken, but 5.0 is a float to the JSON
        // library and is refused.
        if (n.kind != JsonNode::Kind::scalar || !n.value.is_number_integer())
          return type_error(n, "i64");
        // 9223372036854775808 is one more than int64 can hold and would come out negative from the
        // conversion below, so it is refused here.
        if (n.value.is_number_unsigned() &&
            n.value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return fail(invalid_value(n.value, "i64"), n.end);
        spec.limit = n.value.get<std::int64_t>();
        return ok_status();
    }
  }

  Error fail(std::string text, std::size_t consumed) const {
    return err(text + models::position_suffix(text_, consumed));
  }

  // A scalar is refused once read whole, a container as soon as its opening
  // bracket is seen (as the connection records' reader does).
  Error type_error(const JsonNode& n, std::string_view expected) const {
    return fail(invalid_type(n.value, expected),
                n.kind == JsonNode::Kind::scalar ? n.end : n.start);
  }

  Error syntax_error() const {
    return err(syntax_error_ ? *syntax_error_ : std::string("EOF while parsing a value"));
  }

  std::size_t after_blanks(std::size_t i) const {
    while (i < text_.size() &&
           (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r'))
      ++i;
    return i;
  }

  std::string_view text_;
  const std::optional<std::string>& syntax_error_;
};

}  // namespace

Result<MongoQuerySpec> read_mongo_query_spec(std::string_view text) {
  // The root keeps its children; deeper containers only their extent.
  const models::JsonTree tree = models::parse_json_tree(text, 1);
  if (!tree.root)
    return err(tree.syntax_error ? *tree.syntax_error : std::string("EOF while parsing a value"));
  // The reader runs even when the text has a syntax error, so a wrong field ahead of the broken
  // place is reported first. A syntax error that the reader did not run into is returned after it.
  auto spec = SpecReader(text, tree.syntax_error).read(*tree.root);
  if (!spec) return spec;
  // Only blanks may follow the value.
  if (tree.syntax_error) return err(*tree.syntax_error);
  return spec;
}

Result<models::QueryResult> mongo_run_find_query(const MongoClient& client,
                                                 const std::string& database,
                                                 const std::string& query, Clock::time_point start,
                                                 AbortHandle* abort) {
  auto spec = read_mongo_query_spec(query);
  if (!spec) return err("Invalid Mongo query: " + spec.error());
  if (auto s = check_mongo_names({database, spec->collection}); !s)
    return std::move(s).take_error();

  // An empty document matches everything, and it is what a query without a filter sends.
  BsonPtr filter = new_bson();
  if (spec->filter) {
    auto f = json_to_document(*spec->filter);
    if (!f) return std::move(f).take_error();
    filter = std::move(*f);
  }
  BsonPtr opts = new_bson();
  BSON_APPEND_INT64(opts.get(), "limit", spec->limit.value_or(kDefaultLimit));
  if (spec->sort) {
    auto sort = json_to_document(*spec->sort);
    if (!sort) return std::move(sort).take_error();
    BSON_APPEND_DOCUMENT(opts.get(), "sort", sort->get());
  }

  // Declared in this order: the interrupt is disarmed first, then the
  // client closes its sockets, then the registry goes.
  MongoQuerySockets sockets;
  MongocClientPtr own = client.query_client(sockets);
  if (!own) return err("The MongoDB client could not be created");
  ScopedInterrupt interrupt(abort, [&sockets] { sockets.cut(); });
  // A query already cancelled ends here, before a find is sent.
  if (interrupt.cancelled()) return err(kQueryCancelled);

  MongoCollection collection(own.get(), database, spec->collection);
  auto docs = mongo_find_all(collection, *filter, *opts);
  if (!docs) return std::move(docs).take_error();

  auto result = flatten_mongo_docs(*docs);
  result.execution_time_ms = elapsed_ms(start);
  return result;
}

}  // namespace dovra::db
