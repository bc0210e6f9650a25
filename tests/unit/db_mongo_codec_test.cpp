// JSON <-> BSON through Extended JSON, the table form of documents, the
// column type names and the query spec reader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/mongo/mongo_browse.hpp"
#include "db/mongo/mongo_codec.hpp"
#include "db/mongo/mongo_query.hpp"

namespace dovra::db {
namespace {

// Parses Extended JSON into an owned document for the flatten tests. The length is passed
// explicitly, so the text need not end at a zero byte. EXPECT is used because ASSERT cannot return
// from a function with a result; after a parse failure the test is marked failed and a null
// pointer is returned.
BsonPtr doc_from(const std::string& extended_json) {
  bson_error_t error;
  BsonPtr doc(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(extended_json.data()),
                                 static_cast<ssize_t>(extended_json.size()), &error));
  EXPECT_TRUE(doc) << error.message;
  return doc;
}

// The relaxed Extended JSON of one value, through a one-field document.
std::string relaxed(const BsonValue& v) {
  // The writer takes whole documents, so the value is wrapped under the key "v" and that member is
  // picked out again.
  BsonPtr d = new_bson();
  BSON_APPEND_VALUE(d.get(), "v", &v.get());
  return to_compact(bson_to_relaxed_json(*d)["v"]);
}

// Text that parses as JSON becomes the value it describes, and text that does not is kept as a
// string with its blanks. So 42 is a number, the quoted "42" a string, and empty text a string
// rather than null.
TEST(MongoCodec, StringOrJsonTextBecomesTheValueItHolds) {
  struct Case {
    std::string text;
    bson_type_t type;
    std::string relaxed;
  };
  // Whole numbers take the narrowest type that fits: 2147483647 is Int32, 2147483648 is Int64, and
  // 9223372036854775808, one past the Int64 maximum, becomes a rounded double. A decimal point or
  // exponent makes a double even when the value is whole, as in 1.0 and 1e3.
  const Case cases[] = {
      {"42", BSON_TYPE_INT32, "42"},
      {"\"42\"", BSON_TYPE_UTF8, "\"42\""},
      {"abc", BSON_TYPE_UTF8, "\"abc\""},
      {"12abc", BSON_TYPE_UTF8, "\"12abc\""},
      {"2147483648", BSON_TYPE_INT64, "2147483648"},
      {"-2147483649", BSON_TYPE_INT64, "-2147483649"},
      {"2147483647", BSON_TYPE_INT32, "2147483647"},
      {"9223372036854775807", BSON_TYPE_INT64, "9223372036854775807"},
      {"9223372036854775808", BSON_TYPE_DOUBLE, "9.223372036854776e+18"},
      {"18446744073709551616", BSON_TYPE_DOUBLE, "1.8446744073709552e+19"},
      {"1.0", BSON_TYPE_DOUBLE, "1.0"},
      {"1e3", BSON_TYPE_DOUBLE, "1000.0"},
      {" true\n", BSON_TYPE_BOOL, "true"},
      {"null", BSON_TYPE_NULL, "null"},
      {"", BSON_TYPE_UTF8, "\"\""},
      {"  ", BSON_TYPE_UTF8, "\"  \""},
      {"[1, 2", BSON_TYPE_UTF8, "\"[1, 2\""},
      {" abc ", BSON_TYPE_UTF8, "\" abc \""},
      {"[1, {\"$numberLong\": \"5\"}]", BSON_TYPE_ARRAY, "[1,5]"},
      {R"({"$oid": "0123456789abcdef01234567"})", BSON_TYPE_OID,
       R"({"$oid":"0123456789abcdef01234567"})"},
      {R"({"$numberLong": "7"})", BSON_TYPE_INT64, "7"},
      {R"({"$date": "2021-03-04T05:06:07.089Z"})", BSON_TYPE_DATE_TIME,
       R"({"$date":"2021-03-04T05:06:07.089Z"})"},
      {R"({"$date": {"$numberLong": "1614834367089"}})", BSON_TYPE_DATE_TIME,
       R"({"$date":"2021-03-04T05:06:07.089Z"})"},
      {R"({"$numberDecimal": "1.10"})", BSON_TYPE_DECIMAL128, R"({"$numberDecimal":"1.10"})"},
      {R"({"$binary": {"base64": "yO2rw/c4TKO2jauSqRR4ow==", "subType": "04"}})", BSON_TYPE_BINARY,
       R"({"$binary":{"base64":"yO2rw/c4TKO2jauSqRR4ow==","subType":"04"}})"},
      {R"({"a": 1, "b": {"c": [true]}})", BSON_TYPE_DOCUMENT, R"({"a":1,"b":{"c":[true]}})"},
  };
  for (const auto& c : cases) {
    auto v = json_or_string_to_bson(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    // The type needs its own check because the relaxed form prints Int32 and Int64 alike:
    // $numberLong "7" shows as plain 7.
    EXPECT_EQ(v->type(), c.type) << c.text;
    EXPECT_EQ(relaxed(*v), c.relaxed) << c.text;
  }
}

TEST(MongoCodec, TextIsKeptExactlyAsAString) {
  // Ten bytes, counting the two of the accented letter. The tab, the quotes and the multi-byte
  // letter must all come through without escaping.
  const std::string text("a\tb \xC3\xA9 \"q\"", 10);
  auto v = json_or_string_to_bson(text);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->type(), BSON_TYPE_UTF8);
  // Built from the stored length, so a wrong length fails here as well as wrong bytes.
  EXPECT_EQ(std::string(v->get().value.v_utf8.str, v->get().value.v_utf8.len), text);
}

TEST(MongoCodec, MalformedWrappersFailWithTheReadersText) {
  // These are well-formed JSON with a bad $ wrapper, so they are errors. Only text that is not
  // JSON at all falls back to a string, as "[1, 2" does above.
  for (const char* text : {R"({"$numberLong": "x"})", R"({"$oid": 5})", R"([{"$date": []}])"}) {
    auto v = json_or_string_to_bson(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_TRUE(v.error().starts_with("Invalid BSON value: ")) << v.error();
    // Something must follow the prefix, so the reader's own message is not lost.
    EXPECT_GT(v.error().size(), std::string("Invalid BSON value: ").size());
  }
  auto v = json_or_string_to_bson(R"({"$numberLong": "x"})");
  EXPECT_EQ(v.error(), "Invalid BSON value: Number \"x\" is invalid");
}

TEST(MongoCodec, DocumentsOnlyFromPlainObjects) {
  auto empty = json_to_document(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(bson_count_keys(empty->get()), 0u);

  // Wrappers are resolved at field level and inside operators, while $gt itself stays an ordinary
  // key.
  auto filter = json_to_document(Json::parse(
      R"({"_id": {"$oid": "0123456789abcdef01234567"}, "n": {"$gt": 2147483648}, "z": 1})"));
  ASSERT_TRUE(filter.ok()) << filter.error();
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init(&it, filter->get()));
  std::vector<std::string> keys;
  while (bson_iter_next(&it)) keys.emplace_back(bson_iter_key(&it));
  // BSON documents are ordered, so the keys must come out as they were written.
  EXPECT_EQ(keys, (std::vector<std::string>{"_id", "n", "z"}));
  ASSERT_TRUE(bson_iter_init_find(&it, filter->get(), "_id"));
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_OID);
  ASSERT_TRUE(bson_iter_init_find(&it, filter->get(), "n"));
  bson_iter_t inner;
  // The recursion sets up inner, so it has to run before the find.
  ASSERT_TRUE(bson_iter_recurse(&it, &inner) && bson_iter_find(&inner, "$gt"));
  // 2147483648 is one past the Int32 maximum, so the widening rule also holds in nested documents.
  EXPECT_EQ(bson_iter_type(&inner), BSON_TYPE_INT64);

  // The last two are JSON objects, yet they stand for an ObjectId and a date, not a document, and
  // get the same refusal as an array or a number.
  for (const char* json : {"[1]", "5", "null", "\"x\"", R"({"$oid": "0123456789abcdef01234567"})",
                           R"({"$date": "2021-03-04T05:06:07Z"})"}) {
    auto d = json_to_document(Json::parse(json));
    ASSERT_FALSE(d.ok()) << json;
    EXPECT_EQ(d.error(), "Expected a JSON object") << json;
  }
  // A fault below the top level fails the whole conversion and keeps the reader's text.
  auto bad = json_to_document(Json::parse(R"({"n": {"$numberLong": "abc"}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid BSON value: Number \"abc\" is invalid");
}

TEST(MongoCodec, FlattenPutsIdFirstAndFillsGapsWithNull) {
  std::vector<BsonPtr> docs;
  docs.push_back(
      doc_from(R"({"a": 1, "n": {"x": [1, 2]}, "_id": {"$oid": "0123456789abcdef01234567"}})"));
  docs.push_back(doc_from(R"({"_id": 2, "a": null, "b": {"$numberLong": "9007199254740993"}})"));
  docs.push_back(
      doc_from(R"({"c": {"$date": {"$numberLong": "0"}}, "d": {"$numberDouble": "NaN"}})"));
  auto r = flatten_mongo_docs(docs);
  // _id leads although it is the last key of the first document; the others follow in the order
  // they first appear across all documents.
  EXPECT_EQ(r.columns, (std::vector<std::string>{"_id", "a", "n", "b", "c", "d"}));
  EXPECT_EQ(r.row_count, 3u);
  EXPECT_EQ(r.execution_time_ms, 0u);
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(to_compact(r.rows[0]),
            R"([{"$oid":"0123456789abcdef01234567"},1,{"x":[1,2]},null,null,null])");
  // The null under "a" was stored and the one under "n" fills a gap; the table form does not tell
  // them apart. The integer 2^53 + 1 keeps its last digit.
  EXPECT_EQ(to_compact(r.rows[1]), R"([2,null,null,9007199254740993,null,null])");
  // A document without _id still gets a cell for it, so each row is as long as the column list.
  EXPECT_EQ(to_compact(r.rows[2]),
            R"([null,null,null,null,{"$date":"1970-01-01T00:00:00Z"},{"$numberDouble":"NaN"}])");
}

TEST(MongoCodec, FlattenWithoutIdKeepsFirstSeenOrder) {
  std::vector<BsonPtr> docs;
  docs.push_back(doc_from(R"({"b": 1, "a": 2})"));
  docs.push_back(doc_from(R"({"a": 3})"));
  docs.push_back(doc_from(R"({"c": 4, "b": 5})"));
  auto r = flatten_mongo_docs(docs);
  // No _id column is made up when no document has one.
  EXPECT_EQ(r.columns, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(to_compact(r.rows[0]), "[1,2,null]");
  EXPECT_EQ(to_compact(r.rows[1]), "[null,3,null]");
  // The document lists c before b, but its cells follow the shared column order.
  EXPECT_EQ(to_compact(r.rows[2]), "[5,null,4]");

  // No documents gives an empty table, not an error.
  auto none = flatten_mongo_docs({});
  EXPECT_TRUE(none.columns.empty());
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.row_count, 0u);
}

// A relaxed Int64 cell sent back as text comes back as the number it shows.
TEST(MongoCodec, RelaxedCellsReadBack) {
  std::vector<BsonPtr> docs;
  docs.push_back(
      doc_from(R"({"_id": {"$numberLong": "5"}, "big": {"$numberLong": "5000000000"}})"));
  auto r = flatten_mongo_docs(docs);
  auto small = json_or_string_to_bson(to_compact(r.rows[0][0]));
  auto big = json_or_string_to_bson(to_compact(r.rows[0][1]));
  // The stored 5 was Int64, but its cell shows a bare 5, which reads back as Int32: the number
  // survives and the width does not. 5000000000 does not fit in Int32 and so stays Int64.
  EXPECT_EQ(small->type(), BSON_TYPE_INT32);
  EXPECT_EQ(big->type(), BSON_TYPE_INT64);
  EXPECT_EQ(big->get().value.v_int64, 5000000000);
}

// A date's cell is sent back as the key of an edit or delete: every date
// libbson can hold reads back as itself, also after the year 9999, where
// the relaxed form's ISO text has a longer year that the reader refuses.
TEST(MongoCodec, DatesOfEveryYearReadBack) {
  struct Case {
    std::int64_t ms;
    std::string cell;
  };
  // 253402300799999 is the last millisecond of the year 9999 and the last value written as ISO
  // text; one more switches to the number form. Dates before 1970 use the number form too, as -1
  // shows.
  const Case cases[] = {
      {253402300800001, R"({"$date":{"$numberLong":"253402300800001"}})"},
      {253402300800000, R"({"$date":{"$numberLong":"253402300800000"}})"},
      {INT64_MAX, R"({"$date":{"$numberLong":"9223372036854775807"}})"},
      {253402300799999, R"({"$date":"9999-12-31T23:59:59.999Z"})"},
      {0, R"({"$date":"1970-01-01T00:00:00Z"})"},
      {-1, R"({"$date":{"$numberLong":"-1"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    BsonPtr d = new_bson();
    BSON_APPEND_DATE_TIME(d.get(), "_id", c.ms);
    BSON_APPEND_INT32(d.get(), "n", 1);
    std::vector<BsonPtr> docs;
    docs.push_back(std::move(d));
    auto r = flatten_mongo_docs(docs);
    // Row 0, column 0 is the _id cell, as text in the form a client would send back.
    const std::string cell = to_compact(r.rows[0][0]);
    EXPECT_EQ(cell, c.cell);
    auto back = json_or_string_to_bson(cell);
    ASSERT_TRUE(back.ok()) << back.error();
    // This has to hold before v_datetime is read, since the value is a union and its other members
    // would be meaningless.
    ASSERT_EQ(back->type(), BSON_TYPE_DATE_TIME);
    EXPECT_EQ(back->get().value.v_datetime, c.ms);
    // The same cell also has to work as parsed JSON inside a filter, a separate path from the text
    // one.
    auto filter = json_to_document(Json{{"_id", r.rows[0][0]}});
    ASSERT_TRUE(filter.ok()) << filter.error();
  }
}

// Regex, code, symbol, the min and max keys and the other types at the end of the table share the
// name "mixed". Undefined is among them and is not reported as null.
TEST(MongoTypeNames, EveryBsonType) {
  std::vector<std::pair<bson_type_t, const char*>> cases = {
      {BSON_TYPE_DOUBLE, "double"},
      {BSON_TYPE_UTF8, "string"},
      {BSON_TYPE_ARRAY, "array"},
      {BSON_TYPE_DOCUMENT, "object"},
      {BSON_TYPE_BOOL, "bool"},
      {BSON_TYPE_NULL, "null"},
      {BSON_TYPE_INT32, "int32"},
      {BSON_TYPE_INT64, "int64"},
      {BSON_TYPE_TIMESTAMP, "timestamp"},
      {BSON_TYPE_BINARY, "binary"},
      {BSON_TYPE_OID, "objectId"},
      {BSON_TYPE_DATE_TIME, "date"},
      {BSON_TYPE_DECIMAL128, "decimal128"},
      {BSON_TYPE_REGEX, "mixed"},
      {BSON_TYPE_CODE, "mixed"},
      {BSON_TYPE_CODEWSCOPE, "mixed"},
      {BSON_TYPE_SYMBOL, "mixed"},
      {BSON_TYPE_UNDEFINED, "mixed"},
      {BSON_TYPE_MAXKEY, "mixed"},
      {BSON_TYPE_MINKEY, "mixed"},
      {BSON_TYPE_DBPOINTER, "mixed"},
  };
  for (auto [type, name] : cases) EXPECT_EQ(mongo_type_name(type), name) << type;
}

// A spec comes as an object, with keys in any order and unknown ones ignored, or as an array of
// exactly collection, filter, sort and limit. White space after the closing bracket is accepted.
TEST(MongoQuerySpecReader, ObjectAndArrayForms) {
  auto s = read_mongo_query_spec(
      R"({"limit": 5, "sort": {"a": -1}, "collection": "c", "other": [1, {"x": 2}], "filter": {"a": {"$gt": 1}}})"
      "\n  ");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->collection, "c");
  EXPECT_EQ(to_compact(*s->filter), R"({"a":{"$gt":1}})");
  EXPECT_EQ(to_compact(*s->sort), R"({"a":-1})");
  EXPECT_EQ(s->limit, 5);

  s = read_mongo_query_spec(R"({"collection": "c"})");
  ASSERT_TRUE(s.ok());
  // Optional fields that were left out stay unset, which differs from an empty filter or a limit
  // of 0.
  EXPECT_FALSE(s->filter || s->sort || s->limit);

  // An explicit null means the same as leaving the field out.
  s = read_mongo_query_spec(R"({"collection": "c", "filter": null, "sort": null, "limit": null})");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->filter || s->sort || s->limit);

  s = read_mongo_query_spec(R"(["c", {"a": 1}, null, -3])");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->collection, "c");
  EXPECT_EQ(to_compact(*s->filter), R"({"a":1})");
  EXPECT_FALSE(s->sort);
  // A negative limit is passed on as given; the reader checks only that it is a 64-bit integer.
  EXPECT_EQ(s->limit, -3);

  // A filter that is not an object is still a spec; the conversion refuses it.
  s = read_mongo_query_spec(R"({"collection": "c", "filter": [1, 2], "limit": 0})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(to_compact(*s->filter), "[1,2]");
  // Zero counts as a limit that was set: an unset one would not compare equal to 0.
  EXPECT_EQ(s->limit, 0);
}

TEST(MongoQuerySpecReader, RefusalsNameTheFaultAndItsPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and point at the last character read when the fault was noticed. A
  // missing collection is known only at the closing brace, column 14, while a duplicate is caught
  // at the end of the second key, column 32. A whole number beyond i64 is an invalid value, not an
  // invalid type. A short array fails at its closing bracket and a long one at its fifth element.
  const Case cases[] = {
      {R"({"filter": {}})", "missing field `collection` at line 1 column 14"},
      {R"({"collection": 5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"collection": "c", "collection": "d"})",
       "duplicate field `collection` at line 1 column 32"},
      {R"({"collection": "c", "limit": 1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 32"},
      {R"({"collection": "c", "limit": "5"})",
       "invalid type: string \"5\", expected i64 at line 1 column 32"},
      {R"({"collection": "c", "limit": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 48"},
      {R"(["c", {}, {}])",
       "invalid length 3, expected struct MongoQuerySpec with 4 elements at line 1 column 13"},
      {R"(["c", {}, {}, 1, 2])", "trailing characters at line 1 column 18"},
      {R"("c")", "invalid type: string \"c\", expected struct MongoQuerySpec at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto s = read_mongo_query_spec(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    // The full text is compared, so a change in wording or position fails the test.
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
  // For empty, malformed, trailing or cut-off text only the presence of a position is required,
  // not the exact wording.
  for (const char* text : {"", "not json", R"({"collection": "c"} x)", R"({"collection": "c")",
                           R"({"collection": "c", "filter": {"a": })"}) {
    auto s = read_mongo_query_spec(text);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_NE(s.error().find(" at line 1 column "), std::string::npos) << s.error();
  }
}

}  // namespace
}  // namespace dovra::db
