/*
 * Runs dispatch() with the command table over a fake host and checks which names it takes, when an
 * inline command answers and how the argument value is read. Two tests call dispatch() directly
 * with a capturing responder, to see whether and when an answer arrived. The others go through
 * testing::call and compare the finished answer's ok flag and text.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "commands/command_table.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using testing::call;
using testing::FakeHost;

TEST(Dispatcher, RefusesNamesThatAreNotExactlyACommand) {
  FakeHost host;
  App app(host, command_table());
  // get_tables and load_connections are commands, so a lookup that trimmed the newline or matched
  // by prefix would wrongly accept the last two names.
  for (const char* name : {"Connect", "connect ", " connect", "connec", "CONNECT", "nope", "",
                           "get_tables\n", "load_connections2"}) {
    auto responder = std::make_shared<testing::CapturingResponder>();
    auto f = responder->future();
    EXPECT_FALSE(dispatch(app, CommandCall{name, Json::object(), responder})) << name;
    // The dispatcher leaves the refusal to the shell: nothing was answered.
    EXPECT_FALSE(responder->answered()) << name;
    // On this path the same name does get an answer, quoting it back as given: the empty name
    // yields "Command  not found" with two spaces.
    auto a = call(app, name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, InlineCommandsAnswerBeforeDispatchReturns) {
  auto dir = testing::make_temp_dir("dovra-dispatch");
  FakeHost host(dir);
  App app(host, command_table());
  auto responder = std::make_shared<testing::CapturingResponder>();
  ASSERT_TRUE(dispatch(app, CommandCall{"load_connections", Json::array({1, 2}), responder}));
  // Nothing waits on a future in between, so the answer has to be there by the time dispatch()
  // returns.
  EXPECT_TRUE(responder->answered());
  std::filesystem::remove_all(dir);
}

// Through the dispatcher as the bridge hands the calls over: the argument
// value need not be an object.
TEST(Dispatcher, ANonObjectArgumentValueIsReadLikeAnObjectWithoutKeys) {
  // The directory is new and holds no saved connections, which is why the load_connections rows
  // expect "[]".
  auto dir = testing::make_temp_dir("dovra-dispatch-values");
  FakeHost host(dir);
  App app(host, command_table());
  struct Case {
    const char* command;
    Json args;
    bool ok;
    const char* text;  // the answer
  };
  const Case cases[] = {
      {"load_connections", Json::array({1, 2}), true, "[]"},
      {"load_connections", 42, true, "[]"},
      {"load_connections", nullptr, true, "[]"},
      {"load_connections", "text", true, "[]"},
      {"get_tables", Json::array({"c", "d"}), false,
       "invalid args `connectionId` for command `get_tables`: command get_tables missing "
       "required key connectionId"},
      {"mqtt_publish", 7, false,
       "invalid args `connectionId` for command `mqtt_publish`: command mqtt_publish missing "
       "required key connectionId"},
      {"save_connections", true, false,
       "invalid args `connections` for command `save_connections`: command save_connections "
       "missing required key connections"},
  };
  for (const Case& c : cases) {
    auto a = call(app, c.command, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.text, c.text) << c.command << " " << c.args.dump();
  }
  // connect_demo builds the demo whatever the value holds.
  auto demo = call(app, "connect_demo", Json::array({"x"}));
  ASSERT_TRUE(demo.ok) << demo.text;
  EXPECT_EQ(demo.json().size(), 2u);
  std::filesystem::remove_all(dir);
}

TEST(Dispatcher, ArgumentErrorsReachThePageUnchanged) {
  FakeHost host;
  App app(host, command_table());
  // The key that is present does not help: the text names the missing connectionId, exactly as for
  // the array passed to get_tables above.
  auto a = call(app, "get_tables", Json{{"database", "d"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text,
            "invalid args `connectionId` for command `get_tables`: command get_tables missing "
            "required key connectionId");
}

}  // namespace
}  // namespace dovra
