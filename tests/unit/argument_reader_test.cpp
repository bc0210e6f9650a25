/*
 * Checks how a command's payload, JSON or bytes, becomes typed arguments, and with which exact
 * text a bad one is refused. Every argument test goes through read(), which looks the command up
 * in the real command table, so the expected texts depend on the key names, order and types
 * declared there. Single refusals are rows of a parameterised suite; payloads without keys and
 * accepted values have tests of their own. The last test checks the table itself.
 */
#include "lib/argument_reader.hpp"

#include <gtest/gtest.h>

#include "commands/command_table.hpp"

namespace dovra {
namespace {

// Takes only commands the table holds, because the entry is used right after the check. Json and
// BytesPayload both convert to the variant, so one helper serves both kinds of payload.
Result<Args> read(const std::string& command, const std::variant<Json, BytesPayload>& payload) {
  const CommandSpec* spec = find_command(command);
  EXPECT_NE(spec, nullptr) << command;
  return read_args(spec->name, spec->args, payload);
}

// One row of the suite. The error is the whole text, compared exactly, so a change of wording in
// the reader must be made here too.
struct Refusal {
  const char* command;
  const char* args;  // JSON text
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal. Without it a failing row would be printed as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.command << " " << r.args; }

class ArgumentRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(ArgumentRefusals, FailWithTheOuterTextOfTheFirstBadKey) {
  const auto& c = GetParam();
  auto r = read(c.command, Json::parse(c.args));
  ASSERT_FALSE(r.ok()) << c.args;
  EXPECT_EQ(r.error(), c.error);
}

// A wrong JSON type gives "invalid type", a number outside the range "invalid value":
// 9223372036854775808 is one past the largest i64, 256 one past u8 and 65536 one past u16. The
// kind of number counts, not its worth, so 1.0 is refused for an i64. An optional key such as
// sortCol may be absent or null, but not of another type.
INSTANTIATE_TEST_SUITE_P(
    Texts, ArgumentRefusals,
    ::testing::Values(
        Refusal{"get_tables", R"({})",
                "invalid args `connectionId` for command `get_tables`: command get_tables missing "
                "required key connectionId"},
        Refusal{"get_tables", R"({"connectionId":"c"})",
                "invalid args `database` for command `get_tables`: command get_tables missing "
                "required key database"},
        // Not an object: the first key is reported missing.
        Refusal{"get_tables", R"(["c","d"])",
                "invalid args `connectionId` for command `get_tables`: command get_tables missing "
                "required key connectionId"},
        Refusal{"get_tables", R"(null)",
                "invalid args `connectionId` for command `get_tables`: command get_tables missing "
                "required key connectionId"},
        Refusal{"get_tables", R"({"connectionId":null,"database":"d"})",
                "invalid args `connectionId` for command `get_tables`: invalid type: null, "
                "expected a string"},
        // The first failing key in reading order wins, not the first in the object.
        Refusal{"get_columns", R"({"table":5,"database":true,"connectionId":"c"})",
                "invalid args `database` for command `get_columns`: invalid type: boolean "
                "`true`, expected a string"},
        Refusal{"get_table_data",
                R"({"connectionId":"c","database":"d","table":"t","page":1.0,"pageSize":10})",
                "invalid args `page` for command `get_table_data`: invalid type: floating point "
                "`1.0`, expected i64"},
        Refusal{"get_table_data",
                R"({"connectionId":"c","database":"d","table":"t","page":"1","pageSize":10})",
                "invalid args `page` for command `get_table_data`: invalid type: string \"1\", "
                "expected i64"},
        Refusal{"get_table_data",
                R"({"connectionId":"c","database":"d","table":"t","page":9223372036854775808,"pageSize":10})",
                "invalid args `page` for command `get_table_data`: invalid value: integer "
                "`9223372036854775808`, expected i64"},
        Refusal{"get_table_data",
                R"({"connectionId":"c","database":"d","table":"t","page":0,"pageSize":10,"sortCol":5})",
                "invalid args `sortCol` for command `get_table_data`: invalid type: integer `5`, "
                "expected a string"},
        Refusal{"mqtt_publish",
                R"({"connectionId":"c","topic":"t","payload":"p","qos":256,"retain":false})",
                "invalid args `qos` for command `mqtt_publish`: invalid value: integer `256`, "
                "expected u8"},
        Refusal{"mqtt_publish",
                R"({"connectionId":"c","topic":"t","payload":"p","qos":-1,"retain":false})",
                "invalid args `qos` for command `mqtt_publish`: invalid value: integer `-1`, "
                "expected u8"},
        Refusal{"mqtt_publish",
                R"({"connectionId":"c","topic":"t","payload":"p","qos":1,"retain":"true"})",
                "invalid args `retain` for command `mqtt_publish`: invalid type: string "
                "\"true\", expected a boolean"},
        Refusal{"redis_delete_keys", R"({"connectionId":"c","database":"0","keys":"k"})",
                "invalid args `keys` for command `redis_delete_keys`: invalid type: string "
                "\"k\", expected a sequence"},
        Refusal{"redis_delete_keys", R"({"connectionId":"c","database":"0","keys":["a",1]})",
                "invalid args `keys` for command `redis_delete_keys`: invalid type: integer `1`, "
                "expected a string"},
        // A record is refused with the record reader's own text.
        Refusal{"connect",
                R"({"config":{"id":"i","name":"n","db_type":"postgresql","port":5432,"username":"u","password":"p","database":"d"}})",
                "invalid args `config` for command `connect`: missing field `host`"},
        Refusal{"connect",
                R"({"config":{"id":"i","name":"n","db_type":"postgresql","host":"h","port":65536,"username":"u","password":"p","database":"d"}})",
                "invalid args `config` for command `connect`: invalid value: integer `65536`, "
                "expected u16"},
        Refusal{"save_connections", R"({"connections":{}})",
                "invalid args `connections` for command `save_connections`: invalid type: map, "
                "expected a sequence"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      // Several rows share a command and GoogleTest needs unique names, so the row's index is
      // added: the first row becomes get_tables_0.
      return std::string(info.param.command) + "_" + std::to_string(info.index);
    });

TEST(ArgumentReader, ReadsTypedValuesAndIgnoresExtraKeys) {
  // The empty database, the trailing blank and the negative page all pass: the reader checks
  // types, not whether a value makes sense to the command.
  auto r = read("get_table_data", Json::parse(R"({"connectionId":"c","database":"","table":"t ",
      "page":-1,"pageSize":100,"sortCol":null,"state":"ignored","app":1})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text("connectionId"), "c");
  EXPECT_EQ(r->text("database"), "");
  EXPECT_EQ(r->text("table"), "t ");  // never trimmed
  EXPECT_EQ(r->integer("page"), -1);
  EXPECT_EQ(r->integer("pageSize"), 100);
  EXPECT_FALSE(r->optional_text("sortCol").has_value());  // null
  EXPECT_FALSE(r->optional_text("sortDir").has_value());  // absent
}

// An argument value that is not an object holds none of the keys: a command
// with payload keys fails on its first, one without ignores the value.
TEST(ArgumentReader, ANonObjectValueMissesTheFirstKeyOrIsIgnored) {
  struct Case {
    const char* command;
    const char* first_key;  // nullptr: no payload keys
  };
  const Case commands[] = {{"get_tables", "connectionId"}, {"connect", "config"},
                           {"get_table_data", "connectionId"}, {"cancel_query", "queryId"},
                           {"save_connections", "connections"}, {"load_connections", nullptr},
                           {"connect_demo", nullptr}};
  // Some values are near misses: an array of the right values in order, an array around a right
  // object, and a string that equals a key's name. None of them may count as holding the key.
  for (const char* value : {"[]", R"(["c","d"])", R"([{"connectionId":"c"}])", "42", "-1.5",
                            R"("connectionId")", "null", "true", "false"}) {
    for (const Case& c : commands) {
      auto r = read(c.command, Json::parse(value));
      if (c.first_key == nullptr) {
        EXPECT_TRUE(r.ok()) << c.command << " " << value << ": " << r.error();
        continue;
      }
      ASSERT_FALSE(r.ok()) << c.command << " " << value;
      EXPECT_EQ(r.error(), std::string("invalid args `") + c.first_key + "` for command `" +
                               c.command + "`: command " + c.command + " missing required key " +
                               c.first_key)
          << value;
    }
  }
}

TEST(ArgumentReader, ByteAcceptsTheWholeRangeWhateverItMeans) {
  // 0 and 255 are the ends of a u8. 3 is no valid MQTT QoS level, yet it passes here, since the
  // reader looks only at the width.
  for (int qos : {0, 3, 255}) {
    auto r = read("mqtt_subscribe", Json{{"connectionId", "c"}, {"topic", "#"}, {"qos", qos}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->byte("qos"), qos);
  }
}

// The text names the kind of payload instead of calling the key missing, which sets this case
// apart from a JSON value that is not an object.
TEST(ArgumentReader, BytesPayloadFailsOnTheFirstKeyEvenIfOptional) {
  auto r = read("get_tables", BytesPayload{{1, 2, 3}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `connectionId` for command `get_tables`: command get_tables expected a "
            "value for key connectionId but the IPC call used a bytes payload");
  // A command without payload keys has nothing to refuse.
  EXPECT_TRUE(read("load_connections", BytesPayload{}).ok());
}

TEST(CommandTable, HoldsExactlyTheTwentySixCommands) {
  // A command added to or removed from the table must change this number too.
  EXPECT_EQ(command_table().size(), 26u);
  for (const auto& c : command_table()) {
    // Compares addresses, so the lookup must give the table's own entry. It also catches a
    // duplicate name: both entries would resolve to the same address and one of them would fail.
    EXPECT_EQ(find_command(c.name), &c);
    bool inline_mode = c.name == "load_connections" || c.name == "save_connections";
    // Comparing two booleans checks both directions: the two connection list commands must be
    // Inline, and any other command that is Inline fails as well.
    EXPECT_EQ(c.mode == Mode::Inline, inline_mode) << c.name;
  }
}

}  // namespace
}  // namespace dovra
