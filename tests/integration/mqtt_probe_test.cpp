/*
 * Runs the MQTT probe against real and fake brokers and checks the exact status it returns. A JSON
 * record becomes a ConnectionConfig, reaches the probe directly or through the test_connection
 * command, and comes back as success or an error text. Cases on the project's Mosquitto read its
 * log to see what the client sent; refusals, silence and sudden closes come from a FakeBroker on
 * loopback. A BrokerLog must be made before the probe whose lines it looks for, because it holds
 * only text appended afterwards.
 */
#include "mqtt/probe.hpp"
#include "commands/command_table.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "models/connection_config.hpp"
#include "mqtt_test_support.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using namespace testing::mqtt_support;
using Clock = std::chrono::steady_clock;

models::ConnectionConfig config_of(const Json& j) {
  auto r = models::read_connection_config(j);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.value();
}

TEST(MqttProbe, SucceedsOnTheCONNACKAndLeavesWithoutDisconnect) {
  auto b = broker();
  auto id = unique_name("probe");
  BrokerLog log(b.log);
  auto t0 = Clock::now();
  auto s = mqtt::test_connection(config_of(mqtt_config(b.host, b.port, id)));
  ASSERT_TRUE(s.ok()) << s.error();
  // Shorter than the client's 5 second connect timeout, so the probe must have returned on the
  // broker's answer.
  EXPECT_LT(Clock::now() - t0, 2s);
  // MQTT 3.1.1 (p2), clean session (c1), 30 s keep-alive, no user name.
  EXPECT_TRUE(log.wait_for("as " + id + " (p2, c1, k30).", 5s));
  EXPECT_TRUE(log.wait_for("Client " + id + " closed its connection.", 5s));
  // These absences mean something only after the close line was seen: the broker logs in order, so
  // a DISCONNECT, SUBSCRIBE or PUBLISH from this client would already stand before it.
  EXPECT_FALSE(log.contains("Client " + id + " disconnected."));
  EXPECT_FALSE(log.contains("Received SUBSCRIBE from " + id));
  EXPECT_FALSE(log.contains("Received PUBLISH from " + id));
}

TEST(MqttProbe, SendsCredentialsOnlyWithAUserName) {
  auto b = broker();
  BrokerLog log(b.log);
  // A password without a user name is not sent at all: the anonymous
  // listener sees a client without credentials.
  auto anonymous = unique_name("probe-anon");
  auto s = mqtt::test_connection(config_of(mqtt_config(b.host, b.port, anonymous, "", "secret")));
  ASSERT_TRUE(s.ok()) << s.error();
  // The closing parenthesis directly after k30 is part of the check: a user name would be logged
  // between them, as in the second half of this test.
  EXPECT_TRUE(log.wait_for("as " + anonymous + " (p2, c1, k30).", 5s));

  auto user = unique_name("probe-user");
  s = mqtt::test_connection(config_of(mqtt_config(b.host, b.auth_port, user, b.user, b.password)));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(log.wait_for("as " + user + " (p2, c1, k30, u'" + b.user + "').", 5s));
}

TEST(MqttProbe, PasswordListenerRefusesAWrongOrMissingPassword) {
  auto b = broker();
  auto wrong = mqtt::test_connection(
      config_of(mqtt_config(b.host, b.auth_port, "", b.user, b.password + "x")));
  EXPECT_EQ(wrong.ok() ? "" : wrong.error(), "MQTT broker rejected the connection: NotAuthorized");
  auto missing = mqtt::test_connection(config_of(mqtt_config(b.host, b.auth_port)));
  EXPECT_EQ(missing.ok() ? "" : missing.error(),
            "MQTT broker rejected the connection: NotAuthorized");
}

TEST(MqttProbe, GoesStraightToTheBrokerWhateverTheTunnelSays) {
  auto b = broker();
  Json j = mqtt_config(b.host, b.port);
  // Nothing listens on the tunnel's port, so a probe that tried the tunnel first would fail.
  // Success shows that it was bypassed.
  j["ssh_tunnel"] = {{"enabled", true},      {"host", "127.0.0.1"},       {"port", free_port()},
                     {"username", "nobody"}, {"auth_method", "password"}, {"password", "x"}};
  auto s = mqtt::test_connection(config_of(j));
  EXPECT_TRUE(s.ok()) << s.error();
}

struct RefusalCase {
  int code;
  const char* name;
};

class MqttProbeRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MqttProbeRefusals, NameTheReturnCode) {
  FakeBroker fake(FakeBroker::Mode::Connack, GetParam().code);
  auto s = mqtt::test_connection(config_of(mqtt_config("127.0.0.1", fake.port())));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), std::string("MQTT broker rejected the connection: ") + GetParam().name);
}

// MQTT 3.1.1 defines 1 to 5 as refusals; 0 means accepted and so has no place here. For code 2 the
// whole text is "MQTT broker rejected the connection: BadClientId".
INSTANTIATE_TEST_SUITE_P(Codes, MqttProbeRefusals,
                         ::testing::Values(RefusalCase{1, "RefusedProtocolVersion"},
                                           RefusalCase{2, "BadClientId"},
                                           RefusalCase{3, "ServiceUnavailable"},
                                           RefusalCase{4, "BadUserNamePassword"},
                                           RefusalCase{5, "NotAuthorized"}));

TEST(MqttProbe, SilentBrokerFailsAtTheClientsConnectTimeout) {
  FakeBroker fake(FakeBroker::Mode::Silent);
  auto t0 = Clock::now();
  auto s = mqtt::test_connection(config_of(mqtt_config("127.0.0.1", fake.port())));
  auto elapsed = Clock::now() - t0;
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "MQTT connection failed: No answer from the broker within 5 seconds");
  // The lower bound leaves 100 ms of slack and still rules out an early failure; the upper one
  // leaves 2 s for a slow machine.
  EXPECT_GE(elapsed, 4900ms);
  EXPECT_LT(elapsed, 7s);
  // A single accept shows that the client did not reconnect while it waited.
  EXPECT_EQ(fake.accepted(), 1);
}

TEST(MqttProbe, DeadlineEndsTheProbeWhenTheClientDoesNotGiveUp) {
  FakeBroker fake(FakeBroker::Mode::Silent);
  auto options = mqtt::mqtt_options(config_of(mqtt_config("127.0.0.1", fake.port())));
  // Moves the client's own timeout far beyond the 500 ms given to probe_broker, so that only the
  // deadline can end the wait. The error text differs from that of the client's timeout, which
  // tells the two apart.
  options.connect_timeout = 60s;
  auto t0 = Clock::now();
  auto s = mqtt::probe_broker(options, 500ms);
  auto elapsed = Clock::now() - t0;
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Timed out waiting for the MQTT broker");
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, 1500ms);
}

TEST(MqttProbe, BrokerThatClosesIsAConnectionFailure) {
  FakeBroker fake(FakeBroker::Mode::Close);
  auto s = mqtt::test_connection(config_of(mqtt_config("127.0.0.1", fake.port())));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "MQTT connection failed: The connection was lost.");
}

TEST(MqttProbe, UnreachablePortAndUnknownHostAreConnectionFailures) {
  auto refused = mqtt::test_connection(config_of(mqtt_config("127.0.0.1", free_port())));
  EXPECT_EQ(refused.ok() ? "" : refused.error(), "MQTT connection failed: Connection refused");

  auto t0 = Clock::now();
  // The .invalid domain is reserved and never resolves. Only the prefix is compared, as the rest
  // may depend on the system's resolver.
  auto unknown = mqtt::test_connection(config_of(mqtt_config("no-such-host.invalid", 1883)));
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().starts_with("MQTT connection failed: ")) << unknown.error();
  EXPECT_LT(Clock::now() - t0, 9s);

  auto port0 = mqtt::test_connection(config_of(mqtt_config("127.0.0.1", 0)));
  EXPECT_EQ(port0.ok() ? "" : port0.error(), "MQTT connection failed: Invalid broker port 0");
}

// libmosquitto takes these as C strings and refuses some identifiers without
// a text of its own: they are checked before anything is sent. A password
// cut short at a NUL would even log in with a different one.
TEST(MqttProbe, ClientIdentifierAndCredentialsAreCheckedFirst) {
  auto b = broker();
  // Built by count because a plain C string literal would end at the NUL and the cases below would
  // lose the character.
  const std::string nul(1, '\0');
  const std::string bad_id =
      "MQTT connection failed: Invalid client identifier: it is not valid UTF-8 or contains a "
      "control character";
  const std::string bad_login =
      "MQTT connection failed: Invalid user name or password: it contains a NUL character";
  struct Case {
    std::string what;
    Json config;
    std::string text;
  };
  // The bytes c2 85 are valid UTF-8 for U+0085, so that case fails for the control character
  // alone, while ff can occur in no UTF-8 text. In both login cases the part before the NUL is the
  // correct value: cut there, the login would succeed instead of giving bad_login.
  const Case cases[] = {
      {"control character", mqtt_config(b.host, b.port, "id\x01"), bad_id},
      {"DEL", mqtt_config(b.host, b.port, "id\x7f"), bad_id},
      {"C1 control character", mqtt_config(b.host, b.port, "a\xc2\x85z"), bad_id},
      {"not UTF-8", mqtt_config(b.host, b.port, "id\xff"), bad_id},
      {"NUL in the identifier", mqtt_config(b.host, b.port, "id" + nul + "x"), bad_id},
      {"NUL in the user name", mqtt_config(b.host, b.auth_port, "", b.user + nul + "x", b.password),
       bad_login},
      {"NUL in the password", mqtt_config(b.host, b.auth_port, "", b.user, b.password + nul + "x"),
       bad_login},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t0 = Clock::now();
    auto s = mqtt::test_connection(config_of(c.config));
    EXPECT_EQ(s.ok() ? "" : s.error(), c.text);
    EXPECT_LT(Clock::now() - t0, 1s);
  }
}

// The test_connection command hands exactly "mqtt" records to the probe,
// before any tunnel, and answers its texts unchanged.
TEST(MqttProbe, TestConnectionCommandUsesTheProbeForMqttRecordsOnly) {
  auto b = broker();
  testing::FakeHost host;
  App app(host, command_table());
  Json tunnelled = mqtt_config(b.host, b.port);
  tunnelled["ssh_tunnel"] = {{"enabled", true},
                             {"host", "127.0.0.1"},
                             {"port", free_port()},
                             {"username", "nobody"},
                             {"auth_method", "password"}};
  auto ok = testing::call(app, "test_connection", {{"config", tunnelled}});
  EXPECT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.text, "null");

  FakeBroker refusing(FakeBroker::Mode::Connack, 5);
  auto refused = testing::call(app, "test_connection",
                               {{"config", mqtt_config("127.0.0.1", refusing.port())}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "MQTT broker rejected the connection: NotAuthorized");

  // This record points at the refusing broker: had the probe taken it, the answer would be the
  // NotAuthorized text. The type is compared with its case, so "MQTT" is answered as an
  // unsupported database.
  Json capitals = mqtt_config("127.0.0.1", refusing.port());
  capitals["db_type"] = "MQTT";
  auto other = testing::call(app, "test_connection", {{"config", capitals}});
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text, "Unsupported database type: MQTT");
}

}  // namespace
}  // namespace dovra
