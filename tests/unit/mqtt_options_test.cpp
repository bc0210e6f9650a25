/*
 * Checks how a saved connection record is turned into the options of an MQTT client. The record's
 * database field supplies the client identifier, and a blank one is replaced by a generated
 * identifier. Host and port are taken over from the record, while keep-alive, session, in-flight
 * limit and timeout are expected at fixed values. Credentials depend on the user name alone.
 */
#include "mqtt/mqtt_options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dovra::mqtt {
namespace {

// The database argument comes first because it is the client identifier here; the user name and
// password matter just to the credentials test.
models::ConnectionConfig config_with(std::string database, std::string username = "",
                                     std::string password = "") {
  models::ConnectionConfig c;
  c.id = "rec-1";
  c.name = "broker";
  c.db_type = "mqtt";
  c.host = "broker.example";
  c.port = 1884;
  c.username = std::move(username);
  c.password = std::move(password);
  c.database = std::move(database);
  return c;
}

struct ClientIdCase {
  const char* database;
  const char* expected;  // nullptr: a generated identifier
};

class ClientIds : public ::testing::TestWithParam<ClientIdCase> {};

TEST_P(ClientIds, KeepTheGivenTextUnlessItIsAllWhiteSpace) {
  const auto& c = GetParam();
  auto o = mqtt_options(config_with(c.database));
  // A generated identifier cannot be known beforehand, so its shape is checked instead of its
  // text.
  if (c.expected != nullptr) {
    EXPECT_EQ(o.client_id, c.expected);
  } else {
    EXPECT_THAT(o.client_id, ::testing::MatchesRegex("dovra-[0-9a-f]{8}"));
    // "dovra-" is 6 characters and the hexadecimal part 8, together 14.
    EXPECT_EQ(o.client_id.size(), 14u);
  }
}

// The blank test must work on code points, not bytes: U+0085 takes two bytes in UTF-8 and U+3000
// three. It decides only between keeping and replacing, so " a " keeps both blanks.
INSTANTIATE_TEST_SUITE_P(Rule, ClientIds,
                         ::testing::Values(ClientIdCase{"sensor-7", "sensor-7"},
                                           // Untrimmed: both blanks are sent.
                                           ClientIdCase{" a ", " a "},
                                           ClientIdCase{"\ta\n", "\ta\n"},
                                           ClientIdCase{"", nullptr}, ClientIdCase{"   ", nullptr},
                                           ClientIdCase{"\t\r\n\f", nullptr},
                                           // U+000B and U+0085 are white space too.
                                           ClientIdCase{"\v", nullptr},
                                           ClientIdCase{"\u0085", nullptr},
                                           // No-break space, ideographic space, line and paragraph
                                           // separators, narrow no-break space.
                                           ClientIdCase{"\u00a0\u3000\u2028\u2029\u202f", nullptr},
                                           // Zero-width space is not white space.
                                           ClientIdCase{"\u200b", "\u200b"}));

TEST(MqttOptions, GeneratedIdentifiersDifferEachTime) {
  auto a = mqtt_options(config_with(""));
  // One blank and the empty text both lead to a generated identifier, so the two results must
  // differ although neither record names one.
  auto b = mqtt_options(config_with(" "));
  EXPECT_NE(a.client_id, b.client_id);
}

TEST(MqttOptions, CarriesTheBrokerAndTheFixedSettings) {
  auto o = mqtt_options(config_with("id"));
  // 1884 is not the usual MQTT port 1883, so a default used in place of the record's port would
  // show up.
  EXPECT_EQ(o.host, "broker.example");
  EXPECT_EQ(o.port, 1884);
  EXPECT_EQ(o.keep_alive, std::chrono::seconds(30));
  EXPECT_TRUE(o.clean_session);
  EXPECT_EQ(o.max_inflight, 100);
  EXPECT_EQ(o.connect_timeout, std::chrono::seconds(5));
}

TEST(MqttOptions, CredentialsOnlyWithAUserName) {
  // A password without a user name is dropped, not sent with an empty name.
  EXPECT_FALSE(mqtt_options(config_with("id", "", "secret")).credentials);

  // Unlike the client identifier, a user name of blanks counts as given and is kept as it stands.
  // Only the empty text means none.
  auto spaces = mqtt_options(config_with("id", "  ", "secret")).credentials;
  ASSERT_TRUE(spaces);
  EXPECT_EQ(spaces->username, "  ");
  EXPECT_EQ(spaces->password, "secret");

  // An empty password does not suppress the credentials; the user name is still sent.
  auto empty_password = mqtt_options(config_with("id", "alice", "")).credentials;
  ASSERT_TRUE(empty_password);
  EXPECT_EQ(empty_password->username, "alice");
  EXPECT_EQ(empty_password->password, "");
}

}  // namespace
}  // namespace dovra::mqtt
