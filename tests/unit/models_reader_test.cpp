// The bridge reader: records out of a value the shell has already parsed.
#include <gtest/gtest.h>

#include "models/connection_config.hpp"

namespace dovra::models {
namespace {

// The smallest record that reads: the eight required keys, without filename or ssh_tunnel.
// expected_record() repeats these values, so the two have to change together.
Json record() {
  return Json::parse(R"({"id":"c1","name":"local","db_type":"postgresql","host":"h","port":5432,
                         "username":"u","password":"p","database":"d"})");
}

// Holds the five required tunnel keys; password, private_key_path and passphrase are optional and
// left out.
Json tunnel() {
  return Json::parse(R"({"enabled":true,"host":"jump","port":22,"username":"t",
                         "auth_method":"password"})");
}

// Works on its own copy, so calls can be nested and the value passed in stays as it was. An
// existing key is replaced, a new one added.
Json with(Json j, const std::string& key, Json value) {
  j[key] = std::move(value);
  return j;
}

// Erasing an absent key does nothing, so a misspelt key would leave the record readable and its
// case would fail at the check that reading was refused.
Json without(Json j, const std::string& key) {
  j.erase(key);
  return j;
}

// One input and the full error it must give. The name becomes part of the test name, so it has to
// be unique and made of letters, digits or underscores.
struct Refusal {
  std::string name;
  Json value;
  std::string error;
};

// Test names carry the case name; failures print the input.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class ConfigRefusals : public ::testing::TestWithParam<Refusal> {};

// The whole text is compared, so it also shows that no line or column is added here, unlike in the
// errors of parse_connection_configs: a parsed value no longer has a position.
TEST_P(ConfigRefusals, FailWithTheReaderText) {
  auto r = read_connection_config(GetParam().value);
  ASSERT_FALSE(r.ok()) << GetParam().value.dump();
  EXPECT_EQ(r.error(), GetParam().error) << GetParam().value.dump();
}

std::vector<Refusal> refusals() {
  // The positional form of a record, ending in the filename. Nine elements are accepted, as
  // OptionalFieldsMayBeMissingOrNull shows, so eight and eleven lie just outside the nine or ten
  // that read.
  const Json nine = Json::parse(R"(["c1","local","postgresql","h",5432,"u","p","d",null])");
  Json eight = nine;
  // Index 8 is the filename, so even a null in that place counts towards the length.
  eight.erase(8);
  Json eleven = nine;
  eleven.push_back(nullptr);
  eleven.push_back(nullptr);
  // A number of the right kind but out of range is an "invalid value", as with -1 and 65536 around
  // the range 0 to 65535; another kind is an "invalid type", which includes 5432.0 although it is
  // whole. Too few elements name the struct that was expected, too many do not.
  return {
      {"Port65536", with(record(), "port", 65536), "invalid value: integer `65536`, expected u16"},
      {"PortMinus1", with(record(), "port", -1), "invalid value: integer `-1`, expected u16"},
      {"PortFloat", with(record(), "port", 5432.0),
       "invalid type: floating point `5432.0`, expected u16"},
      {"PortString", with(record(), "port", "5432"), "invalid type: string \"5432\", expected u16"},
      {"NameNull", with(record(), "name", nullptr), "invalid type: null, expected a string"},
      {"PasswordMissing", without(record(), "password"), "missing field `password`"},
      {"FilenameNumber", with(record(), "filename", 7),
       "invalid type: integer `7`, expected a string"},
      {"KeyDiffersByCase", with(without(record(), "host"), "Host", "h"), "missing field `host`"},
      // Members are read in the order they stand in, not in field order.
      {"FirstBadMemberWins",
       Json::parse(R"({"database":null,"port":"x","id":"c1","name":"local"})"),
       "invalid type: null, expected a string"},
      // Missing fields are only looked for once every member was read.
      {"BadMemberBeforeMissingField", Json::parse(R"({"port":70000})"),
       "invalid value: integer `70000`, expected u16"},
      {"NotARecord", Json("c1"), "invalid type: string \"c1\", expected struct ConnectionConfig"},
      {"NullRecord", Json(nullptr), "invalid type: null, expected struct ConnectionConfig"},
      {"EightElements", eight,
       "invalid length 8, expected struct ConnectionConfig with 10 elements"},
      {"ElevenElements", eleven, "invalid length 11, expected fewer elements in array"},
      {"TunnelEmpty", with(record(), "ssh_tunnel", Json::object()), "missing field `enabled`"},
      {"TunnelEnabledNull", with(record(), "ssh_tunnel", with(tunnel(), "enabled", nullptr)),
       "invalid type: null, expected a boolean"},
      {"TunnelPort", with(record(), "ssh_tunnel", with(tunnel(), "port", 65536)),
       "invalid value: integer `65536`, expected u16"},
      {"TunnelNotARecord", with(record(), "ssh_tunnel", true),
       "invalid type: boolean `true`, expected struct SshTunnelConfig"},
      {"TunnelFourElements", with(record(), "ssh_tunnel", Json::parse(R"([true,"jump",22,"t"])")),
       "invalid length 4, expected struct SshTunnelConfig with 8 elements"},
      {"TunnelNineElements",
       with(record(), "ssh_tunnel",
            Json::parse(R"([true,"jump",22,"t","key",null,null,null,null])")),
       "invalid length 9, expected fewer elements in array"},
  };
}

// refusals() runs while the tests are being registered, and the lambda turns each case into a name
// such as Bridge/ConfigRefusals.FailWithTheReaderText/Port65536.
INSTANTIATE_TEST_SUITE_P(Bridge, ConfigRefusals, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return info.param.name; });

// filename and ssh_tunnel stay unset: a missing key, a null and a shortened array must all lead to
// this same value.
ConnectionConfig expected_record() {
  ConnectionConfig c;
  c.id = "c1";
  c.name = "local";
  c.db_type = "postgresql";
  c.host = "h";
  c.port = 5432;
  c.username = "u";
  c.password = "p";
  c.database = "d";
  return c;
}

TEST(ConfigReader, OptionalFieldsMayBeMissingOrNull) {
  // Four spellings of one record: keys left out, keys set to null, nine elements and ten elements.
  for (const Json& j :
       {record(), with(with(record(), "filename", nullptr), "ssh_tunnel", nullptr),
        Json::parse(R"(["c1","local","postgresql","h",5432,"u","p","d",null])"),
        Json::parse(R"(["c1","local","postgresql","h",5432,"u","p","d",null,null])")}) {
    auto r = read_connection_config(j);
    ASSERT_TRUE(r.ok()) << j.dump() << ": " << r.error();
    EXPECT_EQ(*r, expected_record()) << j.dump();
  }
}

TEST(ConfigReader, ReadsEdgeValues) {
  auto r = read_connection_config(
      with(with(record(), "port", 65535), "ssh_tunnel", Json::parse(R"([false,"",0,"",""])")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->port, 65535);
  ASSERT_TRUE(r->ssh_tunnel.has_value());
  // The five elements given match the defaults of SshTunnelConfig, so equality also shows that the
  // three left out stayed unset.
  EXPECT_EQ(*r->ssh_tunnel, SshTunnelConfig{});

  auto zero = read_connection_config(with(record(), "port", 0));
  ASSERT_TRUE(zero.ok()) << zero.error();
  EXPECT_EQ(zero->port, 0);
}

TEST(ConfigReader, ReadsEveryFieldFromBothForms) {
  // Fills in the three optional tunnel fields, so that no field of either struct is left unset in
  // this test.
  Json tunnel_object =
      with(with(with(tunnel(), "password", "sp"), "private_key_path", "/k"), "passphrase", "pp");
  Json object = with(with(record(), "filename", "/tmp/db.sqlite"), "ssh_tunnel", tunnel_object);
  // Elements go by position, in the order of the struct's fields. The strings within each record
  // differ from one another, so two swapped positions would show up as a mismatch.
  Json array = Json::array({"c1", "local", "postgresql", "h", 5432, "u", "p", "d", "/tmp/db.sqlite",
                            Json::array({true, "jump", 22, "t", "password", "sp", "/k", "pp"})});
  ConnectionConfig want = expected_record();
  want.filename = "/tmp/db.sqlite";
  want.ssh_tunnel = SshTunnelConfig{true, "jump", 22, "t", "password", "sp", "/k", "pp"};
  for (const Json& j : {object, array}) {
    auto r = read_connection_config(j);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, want) << j.dump();
  }
}

TEST(ConfigReader, UnknownKeysAreSkippedAndLostOnWrite) {
  // "Port" differs from "port" only in case and holds a string, so matching keys without regard to
  // case would end in a type error instead of a skip.
  Json j = with(with(record(), "color", Json::parse(R"({"deep":[[[1]]]})")), "Port", "x");
  auto r = read_connection_config(j);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, expected_record());
  // The conversion writes just the fields of the struct, so reading a record and saving it again
  // drops the unknown keys.
  Json written = *r;
  EXPECT_FALSE(written.contains("color"));
  EXPECT_FALSE(written.contains("Port"));
}

TEST(ConfigReader, RepeatedKeyOnTheBridgeKeepsTheLastValue) {
  // Json::parse has already merged the two ports, 1 and then 5432, before the reader sees the
  // value. The file reader works from the text and refuses a repeated field instead.
  auto r = read_connection_config(Json::parse(
      R"({"id":"c1","name":"local","db_type":"postgresql","host":"h","port":1,"username":"u",
          "password":"p","database":"d","port":5432})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->port, 5432);
}

TEST(ConfigListReader, OneBadRecordFailsTheWholeList) {
  Json ten = Json::array();
  for (int i = 0; i < 10; ++i) ten.push_back(with(record(), "id", "c" + std::to_string(i)));
  // Records 3 and 7 are both bad, in different ways, so the error tells which one was reported:
  // the port belongs to record 3, the earlier one. The text does not say which record it was.
  ten[3] = with(ten[3], "port", 70000);
  ten[7] = without(ten[7], "host");
  auto r = read_connection_configs(ten);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid value: integer `70000`, expected u16");

  // Record 3 gets a good port back but loses its host, so the same record now fails for a missing
  // field.
  ten[3] = without(with(ten[3], "port", 5432), "host");
  r = read_connection_configs(ten);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `host`");
}

TEST(ConfigListReader, ReadsInArrayOrder) {
  // An empty list is a valid answer with no records, not an error.
  auto empty = read_connection_configs(Json::array());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());

  auto two = read_connection_configs(Json::array({with(record(), "id", "b"), record()}));
  ASSERT_TRUE(two.ok()) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].id, "b");
  EXPECT_EQ((*two)[1].id, "c1");
}

TEST(ConfigListReader, ListMustBeAnArray) {
  // A lone record is not taken as a list of one, null is not taken as an empty list, and a string
  // holding "[]" is not parsed.
  for (const auto& [value, error] : std::vector<std::pair<Json, std::string>>{
           {record(), "invalid type: map, expected a sequence"},
           {Json(nullptr), "invalid type: null, expected a sequence"},
           {Json("[]"), "invalid type: string \"[]\", expected a sequence"},
       }) {
    auto r = read_connection_configs(value);
    ASSERT_FALSE(r.ok()) << value.dump();
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
}  // namespace dovra::models
