// MongoDB through the real driver and wire protocol, against the project's
// MongoDB test server: connecting, the query runner's find, listings, column
// sampling, pages, edits and cancel.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "db/mongo/mongo_browse.hpp"
#include "db/mongo/mongo_client.hpp"
#include "db/mongo/mongo_edit.hpp"
#include "db/mongo/mongo_query.hpp"
#include "lib/abort_handle.hpp"
#include "nosql_test_support.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using namespace testing::nosql;
using db::Clock;

// Documents {_id: i, n: i} for i in [0, count).
std::vector<std::string> numbered(int count) {
  std::vector<std::string> docs;
  for (int i = 0; i < count; ++i)
    docs.push_back("{\"_id\": " + std::to_string(i) + ", \"n\": " + std::to_string(i) + "}");
  return docs;
}

// A failure is recorded together with its query, then thrown, because a function returning a value
// cannot use ASSERT. GoogleTest ends the calling test on the exception, so callers can use the
// result without checking it.
models::QueryResult must_find(MongoScratch& s, const std::string& query) {
  auto r = db::mongo_run_find_query(s.client(), s.name(), query, Clock::now());
  EXPECT_TRUE(r.ok()) << query << ": " << r.error();
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

TEST(MongoConnect, PingsTheServerAndRefusesBadSettings) {
  auto ok = db::MongoClient::connect(mongo_config());
  ASSERT_TRUE(ok.ok()) << ok.error();

  auto bad_host = mongo_config();
  // In a MongoDB connection string "/" ends the host and "?" starts the options. Pasted in
  // unchecked, this host would choose the authentication mechanism, so it has to be refused as a
  // host.
  bad_host.host = "127.0.0.1/?authMechanism=PLAIN";
  auto refused = db::MongoClient::connect(bad_host);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("MongoDB connection failed: Invalid host"))
      << refused.error();
}

// The driver waits for a server for its default 30 s before it gives up.
TEST(MongoConnect, UnreachableServer) {
  auto closed = mongo_config();
  closed.port = 1;
  auto r = db::MongoClient::connect(closed);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("MongoDB connection failed: ")) << r.error();
  // The prefix alone is not enough: some reason must follow it.
  EXPECT_GT(r.error().size(), std::string("MongoDB connection failed: ").size());
}

// 250 documents exceed the default limit, which makes the cases distinct: no limit given yields
// 200, 0 yields all 250, and -5 yields 5, its sign dropped. The array form gives the fields by
// position, and null there counts as not given.
TEST(MongoFind, LimitsFiltersAndSorts) {
  MongoScratch s;
  s.insert("c", numbered(250));
  EXPECT_EQ(must_find(s, R"({"collection": "c"})").row_count, 200u);
  EXPECT_EQ(must_find(s, R"({"collection": "c", "limit": 0})").row_count, 250u);
  EXPECT_EQ(must_find(s, R"({"collection": "c", "limit": -5})").row_count, 5u);
  EXPECT_EQ(must_find(s, R"(["c", null, null, null])").row_count, 200u);

  // The filter leaves the ten documents 240 to 249; sorting downwards and then taking three gives
  // 249, 248, 247. Limiting before the sort would give other rows.
  auto r = must_find(
      s, R"({"collection": "c", "filter": {"n": {"$gte": 240}}, "sort": {"n": -1}, "limit": 3})");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"_id", "n"}));
  EXPECT_EQ(to_compact(r.rows), "[[249,249],[248,248],[247,247]]");

  // The ids are stored as 32-bit integers, yet the 64-bit 3 finds its document, since MongoDB
  // compares numbers by value across types.
  r = must_find(s, R"({"collection": "c", "filter": {"_id": {"$in": [{"$numberLong": "3"}, 7]}}})");
  EXPECT_EQ(to_compact(r.rows), "[[3,3],[7,7]]");

  // A collection that does not exist reads as empty, not as an error.
  EXPECT_EQ(must_find(s, R"({"collection": "nothing"})").row_count, 0u);
}

TEST(MongoFind, RefusedSpecsAndFilters) {
  MongoScratch s;
  struct Case {
    std::string query;
    std::string error;
  };
  // Errors are compared by their start, so the parser's own detail may follow. Column 14 in the
  // first case is the closing brace, where the missing field is noticed. The $oid filter is an
  // object as JSON but decodes to an ObjectId, so it is refused like the array.
  const Case cases[] = {
      {R"({"filter": {}})", "Invalid Mongo query: missing field `collection` at line 1 column 14"},
      {"find everything", "Invalid Mongo query: "},
      {R"({"collection": "c", "filter": [1]})", "Expected a JSON object"},
      {R"({"collection": "c", "filter": {"$oid": "0123456789abcdef01234567"}})",
       "Expected a JSON object"},
      {R"({"collection": "c", "sort": 1})", "Expected a JSON object"},
      {R"({"collection": "c", "filter": {"a": {"$numberLong": "x"}}})", "Invalid BSON value: "},
  };
  for (const auto& c : cases) {
    auto r = db::mongo_run_find_query(s.client(), s.name(), c.query, Clock::now());
    ASSERT_FALSE(r.ok()) << c.query;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.query << ": " << r.error();
  }
}

// Every BSON type survives the server and comes back in relaxed form.
TEST(MongoFind, EveryTypeInRelaxedCells) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it comes back right only if it
  // stays an integer all the way. 2.0 must likewise keep its fraction and not turn into 2.
  MongoScratch s;
  s.insert("t", {R"({"_id": {"$oid": "0123456789abcdef01234567"},
                    "i32": 7, "i64": {"$numberLong": "9007199254740993"}, "d": 1.5, "whole": 2.0,
                    "s": "t\u00e9xt", "b": true, "nil": null,
                    "date": {"$date": "2021-03-04T05:06:07.089Z"},
                    "dec": {"$numberDecimal": "1.10"},
                    "uuid": {"$binary": {"base64": "yO2rw/c4TKO2jauSqRR4ow==", "subType": "04"}},
                    "bin": {"$binary": {"base64": "AQID", "subType": "00"}},
                    "re": {"$regularExpression": {"pattern": "^a", "options": "i"}},
                    "ts": {"$timestamp": {"t": 5, "i": 6}},
                    "inf": {"$numberDouble": "Infinity"},
                    "nested": {"x": [1, {"y": {"$numberLong": "2"}}]},
                    "min": {"$minKey": 1}})"});
  auto r = must_find(s, R"({"collection": "t"})");
  ASSERT_EQ(r.rows.size(), 1u);
  Json row = Json::object();
  for (std::size_t i = 0; i < r.columns.size(); ++i) row[r.columns[i]] = r.rows[0][i];
  EXPECT_EQ(to_compact(row),
            R"({"_id":{"$oid":"0123456789abcdef01234567"},"i32":7,"i64":9007199254740993,"d":1.5,)"
            R"("whole":2.0,"s":"t)"
            "\u00e9"
            R"(xt","b":true,"nil":null,)"
            R"("date":{"$date":"2021-03-04T05:06:07.089Z"},"dec":{"$numberDecimal":"1.10"},)"
            R"("uuid":{"$binary":{"base64":"yO2rw/c4TKO2jauSqRR4ow==","subType":"04"}},)"
            R"("bin":{"$binary":{"base64":"AQID","subType":"00"}},)"
            R"("re":{"$regularExpression":{"pattern":"^a","options":"i"}},)"
            R"("ts":{"$timestamp":{"t":5,"i":6}},"inf":{"$numberDouble":"Infinity"},)"
            R"("nested":{"x":[1,{"y":2}]},"min":{"$minKey":1}})");
}

TEST(MongoListing, DatabasesAndCollections) {
  MongoScratch s;
  s.insert("first", {R"({"a": 1})"});
  s.create_collection("second");
  auto dbs = db::mongo_database_names(s.client());
  ASSERT_TRUE(dbs.ok()) << dbs.error();
  // Other databases may live on the same server, so only the presence of this one is checked.
  EXPECT_NE(std::find(dbs->begin(), dbs->end(), s.name()), dbs->end());

  auto tables = db::mongo_collections(s.client(), s.name());
  ASSERT_TRUE(tables.ok()) << tables.error();
  std::vector<std::string> names;
  for (const auto& t : *tables) {
    EXPECT_EQ(t.table_type, "COLLECTION");
    names.push_back(t.name);
  }
  // The server promises no order for its collections, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(db::mongo_collections(s.client(), unique_name("absent"))->empty());
}

// A column takes the type of the first document that has the field: "a" is int32 although the
// second document holds a string, and _id is objectId although later ids are numbers. A field
// whose first value is null gets the type null, and a regular expression is reported as mixed.
TEST(MongoColumns, SampledTypesWithIdFirst) {
  MongoScratch s;
  s.insert("c", {R"({"a": 1, "_id": {"$oid": "0123456789abcdef01234567"}})",
                 R"({"_id": 2, "a": "x", "b": null})",
                 R"({"_id": 3, "r": {"$regularExpression": {"pattern": "x", "options": ""}},
                     "when": {"$date": {"$numberLong": "0"}}, "l": {"$numberLong": "1"}, "o": {"k": 1}, "arr": []})"});
  std::vector<std::string> filler;
  // Ids 4 to 50 add 47 documents to the first three, filling a sample of 50. Document 51 falls
  // outside it, so its field "late" must not become a column. The filler also lacks the other
  // fields, yet _id alone is expected to be not nullable.
  for (int i = 4; i <= 50; ++i) filler.push_back("{\"_id\": " + std::to_string(i) + "}");
  filler.push_back(R"({"_id": 51, "late": 1})");
  s.insert("c", filler);
  auto columns = db::mongo_sample_columns(s.client(), s.name(), "c");
  ASSERT_TRUE(columns.ok()) << columns.error();
  std::vector<std::string> got;
  for (const auto& c : *columns) {
    got.push_back(c.name + ":" + c.data_type + (c.is_nullable ? "?" : ""));
    EXPECT_FALSE(c.column_default.has_value());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"_id:objectId", "a:int32?", "b:null?", "r:mixed?",
                                           "when:date?", "l:int64?", "o:object?", "arr:array?"}));
  EXPECT_TRUE(db::mongo_sample_columns(s.client(), s.name(), "absent")->empty());
}

TEST(MongoTablePage, CountSkipLimitAndSort) {
  MongoScratch s;
  s.insert("c", numbered(30));
  // Checks on each call that row_count is the size of the whole collection, 30, and not of the
  // page, then returns the ids on the page.
  auto page = [&](std::int64_t p, std::int64_t size, std::optional<std::string> col,
                  std::optional<std::string> dir) {
    auto r = db::mongo_table_page(s.client(), s.name(), "c", p, size, col, dir);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->row_count, 30u);
    std::vector<int> ids;
    for (const auto& row : r->rows) ids.push_back(row[0].get<int>());
    return ids;
  };
  using V = std::vector<int>;
  EXPECT_EQ(page(0, 3, std::nullopt, std::nullopt), (V{0, 1, 2}));
  // Pages count from 0, so page 2 of size 3 skips 6 rows and starts at id 6.
  EXPECT_EQ(page(2, 3, "n", "asc"), (V{6, 7, 8}));
  EXPECT_EQ(page(0, 3, "n", "DESC"), (V{29, 28, 27}));
  EXPECT_EQ(page(0, 3, "n", "Desc"), (V{29, 28, 27}));
  // Only "desc", in any case, sorts downwards; another word sorts upwards. An empty column name
  // means no sort, whatever the direction, and a negative page reads as page 0.
  EXPECT_EQ(page(0, 3, "n", "descending"), (V{0, 1, 2}));
  EXPECT_EQ(page(0, 3, "", "desc"), (V{0, 1, 2}));
  EXPECT_EQ(page(-1, 3, std::nullopt, std::nullopt), (V{0, 1, 2}));
  EXPECT_EQ(page(9, 3, std::nullopt, std::nullopt), (V{27, 28, 29}));
  EXPECT_EQ(page(0, 0, std::nullopt, std::nullopt).size(), 30u);  // the server reads 0 as no limit

  // Page 10 skips all 30 documents. With no rows there are no columns either, but the total is
  // still answered.
  auto past = db::mongo_table_page(s.client(), s.name(), "c", 10, 3, std::nullopt, std::nullopt);
  ASSERT_TRUE(past.ok());
  EXPECT_TRUE(past->columns.empty());
  EXPECT_TRUE(past->rows.empty());
  EXPECT_EQ(past->row_count, 30u);
}

TEST(MongoEdit, UpdateByIdOfEveryForm) {
  MongoScratch s;
  s.insert("c", {R"({"_id": {"$oid": "0123456789abcdef01234567"}, "v": 0})",
                 R"({"_id": "abc", "v": 0})", R"({"_id": 42, "v": 0, "emb": {"x": 1}})",
                 R"({"_id": {"$numberLong": "5000000000"}, "v": 0})"});
  auto& client = s.client();
  const std::string db = s.name();
  // Each finds its one document; an id of the wrong type or form finds none,
  // changes nothing, and is no error.
  const struct {
    const char* id;
    const char* field;
    const char* value;
    std::uint64_t matched;
  } updates[] = {
      {R"({"$oid": "0123456789abcdef01234567"})", "v", "true", 1},
      {"abc", "v", "12.5", 1},
      {"\"abc\"", "w", "hello", 1},
      {"42", "v", "null", 1},
      {"42", "emb.y", R"({"$numberLong": "7"})", 1},
      {"5000000000", "v", "2147483648", 1},
      {"\"42\"", "v", "1", 0},
      {R"({"$oid": "ffffffffffffffffffffffff"})", "v", "1", 0},
  };
  for (const auto& u : updates) {
    auto matched = db::mongo_update_field(client, db, "c", u.id, u.field, u.value);
    ASSERT_TRUE(matched.ok()) << u.id << ": " << matched.error();
    EXPECT_EQ(*matched, u.matched) << u.id;
  }

  auto docs = s.documents("c");
  ASSERT_EQ(docs.size(), 4u);
  EXPECT_EQ(to_compact(docs[0]["v"]), "true");
  EXPECT_EQ(to_compact(docs[1]), R"({"_id":"abc","v":{"$numberDouble":"12.5"},"w":"hello"})");
  // The dotted path emb.y added a field beside x; replacing emb as a whole would have lost x.
  EXPECT_EQ(
      to_compact(docs[2]),
      R"({"_id":{"$numberInt":"42"},"v":null,"emb":{"x":{"$numberInt":"1"},"y":{"$numberLong":"7"}}})");
  EXPECT_EQ(to_compact(docs[3]["v"]), R"({"$numberLong":"2147483648"})");

  auto bad =
      db::mongo_update_field(client, db, "c", R"({"$oid": "xyz"})", "v", R"({"$numberLong": "q"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Invalid BSON value: ")) << bad.error();
  // MongoDB does not let an update change a document's _id, so this must fail with a message that
  // names the field.
  auto id_change = db::mongo_update_field(client, db, "c", "42", "_id", "43");
  ASSERT_FALSE(id_change.ok());
  EXPECT_NE(id_change.error().find("_id"), std::string::npos) << id_change.error();
}

TEST(MongoEdit, DeleteByIn) {
  MongoScratch s;
  s.insert("c", numbered(5));
  auto& client = s.client();
  // Of the three ids only the number 1 exists. The string "1" is a different id and 99 is absent,
  // and neither makes the call fail.
  auto n = db::mongo_delete_documents(client, s.name(), "c", {"1", "\"1\"", "99"});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(*db::mongo_delete_documents(client, s.name(), "c", {}), 0u);
  // All ids are decoded before anything is deleted, so one malformed id stops the whole call, even
  // with a good one ahead of it.
  auto bad = db::mongo_delete_documents(client, s.name(), "c", {"2", R"({"$numberLong": "z"})"});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Invalid BSON value: ")) << bad.error();
  EXPECT_EQ(s.documents("c").size(), 4u);  // the valid first id was not deleted either
  EXPECT_EQ(*db::mongo_delete_documents(client, s.name(), "c", {"0", "2", "3", "4"}), 4u);
  EXPECT_TRUE(s.documents("c").empty());
}

// Cancel cuts the query's own sockets: a find stuck on a server that never
// answers ends at once instead of after the driver's timeouts.
TEST(MongoFind, CancelEndsAQueryStuckOnTheServer) {
  SilentServer silent;
  auto config = mongo_config();
  config.port = silent.port();
  // open() has to succeed against a server that never answers. connect() contacts the server, as
  // its failure on a closed port shows, and could not be used here.
  auto client = db::MongoClient::open(config);
  ASSERT_TRUE(client.ok()) << client.error();
  auto responder = std::make_shared<testing::CapturingResponder>();
  // Declared before the future on purpose of lifetime: if an assertion below returns early, the
  // future is destroyed first and waits for its thread, so the handle and client that thread uses
  // are still alive.
  AbortHandle handle(responder);
  const auto started = std::chrono::steady_clock::now();
  auto run = std::async(std::launch::async, [&] {
    return db::mongo_run_find_query(**client, "db", R"({"collection": "c"})", Clock::now(),
                                    &handle);
  });
  // Aborting earlier could come before there is a socket to cut. The zero wait that follows shows
  // that the find is still running at that point.
  ASSERT_TRUE(silent.wait_for_client());
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_TRUE(handle.abort().ok());
  // Five seconds is far below the driver's default 30 s wait for a server, so finishing in time
  // can only come from the abort.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(run.get().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace dovra
