/*
 * Checks the reader that turns the page's JSON text into a command name and arguments. It has
 * three outcomes: no message at all when the text breaks the grammar or lacks a string cmd, a
 * message with bad_key and bad_why when an argument cannot be taken, and a plain message
 * otherwise. A call that carries raw bytes goes through take_call_bytes first, which cuts them off
 * so that the rest can be parsed.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>

namespace dovra::shell {
namespace {

// Wraps inner in depth arrays: nested(2) gives [[1]].
std::string nested(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(BridgeMessage, ReadsCommandAndArguments) {
  auto m = read_bridge_message(
      R"( {"cmd":"get_tables","args":{"connectionId":"c","n":-5,"u":18446744073709551615,)"
      R"("f":1.5e3,"b":[true,null],"o":{"k":"\u00e9\ud83d\ude00"}}} )");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cmd, "get_tables");
  EXPECT_FALSE(m->bad_key);
  // The integer 18446744073709551615 is the largest 64-bit unsigned value and must not pass
  // through a double, which would round it; 1.5e3 is a float and so prints as 1500.0.
  EXPECT_EQ(to_compact(m->args),
            R"({"connectionId":"c","n":-5,"u":18446744073709551615,"f":1500.0,"b":[true,null],)"
            R"("o":{"k":"é😀"}})");
  EXPECT_TRUE(m->args["n"].is_number_integer());
  EXPECT_TRUE(m->args["u"].is_number_unsigned());
}

TEST(BridgeMessage, KeepsNamesExactly) {
  struct Case {
    std::string text;
    std::string cmd;
  };
  // The explicit length of 21 counts the 16 characters of the name, the NUL and junk; without it
  // the expected string would end at the NUL. A lone surrogate becomes U+FFFD, the bytes EF BF BD,
  // so none of these altered names equals load_connections.
  const Case cases[] = {
      {R"({"cmd":"load_connections\u0000junk"})", std::string("load_connections\0junk", 21)},
      {R"({"cmd":"load_connections\ud800"})", "load_connections\xEF\xBF\xBD"},
      {R"({"cmd":"\udc00load_connections"})", "\xEF\xBF\xBDload_connections"},
      {R"({"cmd":""})", ""},
      {R"({"args":{},"cmd":"x"})", "x"},
  };
  for (const Case& c : cases) {
    auto m = read_bridge_message(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->cmd, c.cmd) << c.text;
    EXPECT_EQ(m->args, Json::object()) << c.text;
  }
}

TEST(BridgeMessage, BytesAfterTheTextAreTakenAsTheyAre) {
  struct Case {
    std::string body;
    std::string text;
    std::optional<std::string> bytes;
  };
  // The length keeps the leading NUL. The split is at the first NUL of the body, so this second
  // one belongs to the bytes.
  const std::string raw("\0\"\\\x01\xff\n", 6);
  for (const Case& c : {
           Case{R"({"cmd":"x"})", R"({"cmd":"x"})", std::nullopt},
           Case{std::string(R"({"cmd":"x"})") + '\0', R"({"cmd":"x"})", ""},
           Case{std::string(R"({"cmd":"w","args":{"path":"/a"}})") + '\0' + raw,
                R"({"cmd":"w","args":{"path":"/a"}})", raw},
       }) {
    std::string text = c.body;
    // Cuts text down in place and returns what followed the NUL. No NUL gives nullopt, a NUL at
    // the very end an empty string, so a call without bytes differs from one with zero bytes.
    EXPECT_EQ(take_call_bytes(text), c.bytes) << c.body;
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(read_bridge_message(text)) << text;
  }
}

TEST(BridgeMessage, RefusesWhatIsNotAMessage) {
  for (const char* text : {"", "[]", "null", R"({"args":{}})", R"({"cmd":1})", R"({"cmd":"x","args":[1 2]})",
                           R"({"cmd":"x","args":{"a":1,}})",
                           R"({"cmd":"x"} junk)", R"({"cmd":"x","args":{"a":[1 2]}})",
                           R"({"cmd":"x","args":{"a":"tab	in text"}})", R"({"cmd":"x","args":{"a":01}})",
                           "{\"cmd\":\"\xff\"}"}) {
    EXPECT_FALSE(read_bridge_message(text)) << text;
  }
  // Values that are stepped over rather than built (under a key the bridge
  // does not read, nested beyond the bound, a non-object argument value) are
  // held to the same grammar.
  const std::string deep = std::string(101, '[');
  for (const std::string& text :
       {std::string(R"({"cmd":"x","other":[1 2]})"), std::string(R"({"cmd":"x","other":{"a" 1}})"),
        std::string(R"({"cmd":"x","other":{"a":1,}})"), std::string(R"({"cmd":"x","other":[1,]})"),
        std::string(R"({"cmd":"x","other":{,}})"), std::string(R"({"cmd":"x","other":{"a":}})"),
        std::string(R"({"cmd":"x","other":[}})"), std::string(R"({"cmd":"x","other":{1:2}})"),
        std::string(R"({"cmd":"x","args":[[1],[2] [3]]})"), std::string(R"({"cmd":"x","args":tru})"),
        R"({"cmd":"x","args":{"d":)" + deep + "1 2" + std::string(101, ']') + "}}",
        R"({"cmd":"x","args":{"d":)" + deep + "1" + std::string(100, ']') + "}}",
        R"({"cmd":"x","args":)" + deep + "1," + std::string(101, ']') + "}"}) {
    EXPECT_FALSE(read_bridge_message(text)) << text;
  }
}

// The argument value need not be an object: the argument reader then finds
// none of its keys. Only the value's kind travels on.
TEST(BridgeMessage, HandsOnArgumentValuesThatAreNotObjects) {
  struct Case {
    std::string args;
    Json expected;
  };
  // A list arrives empty whatever it held, so even 100000 levels raise no depth error. Scalars
  // keep their value, except that 1e999 is beyond a double and reads as 0.0, and with no key to
  // blame bad_key stays unset.
  const Case cases[] = {
      {"[]", Json::array()},
      {R"([1,"a",{"k":[null]}])", Json::array()},
      {nested(100000), Json::array()},
      {"42", 42},
      {"-1.5", -1.5},
      {"1e999", 0.0},
      {R"("text")", "text"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {"null", nullptr},
      {"true", true},
  };
  for (const Case& c : cases) {
    // Both orders are tried, since args may be read before cmd is known.
    for (const std::string& text : {R"({"cmd":"get_tables","args":)" + c.args + "}",
                                    R"({"args":)" + c.args + R"(,"cmd":"get_tables"})"}) {
      auto m = read_bridge_message(text);
      ASSERT_TRUE(m) << text.substr(0, 80);
      EXPECT_EQ(m->cmd, "get_tables");
      EXPECT_FALSE(m->bad_key) << text.substr(0, 80);
      EXPECT_EQ(m->args, c.expected) << text.substr(0, 80);
    }
  }
}

TEST(BridgeMessage, BoundsTheDepthAndNamesTheKey) {
  struct Case {
    int depth;  // of the arguments, the argument object being level 1
    bool accepted;
  };
  for (Case c : {Case{99, true}, Case{100, true}, Case{101, false}, Case{100000, false}}) {
    // The argument object is level 1, so depth 100 needs 99 arrays and is the last accepted; 100
    // arrays make 101 and are refused.
    std::string text = R"({"cmd":"x","args":{"first":1,"deep":)" + nested(c.depth - 1) +
                       R"(,"after":"a"}})";
    auto m = read_bridge_message(text);
    ASSERT_TRUE(m) << c.depth;
    if (c.accepted) {
      EXPECT_FALSE(m->bad_key) << c.depth;
    } else {
      ASSERT_TRUE(m->bad_key) << c.depth;
      EXPECT_EQ(*m->bad_key, "deep");
      EXPECT_EQ(m->bad_why, "nested deeper than 100 levels");
      EXPECT_EQ(m->args["after"], "a") << "reading goes on after the deep value";
    }
  }
  // Objects count as arrays do; the command name after the value still reads.
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += R"({"k":)";
  objects += "1" + std::string(200, '}');
  auto m = read_bridge_message(R"({"args":{"o":)" + objects + R"(},"cmd":"later"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cmd, "later");
  ASSERT_TRUE(m->bad_key);
  EXPECT_EQ(*m->bad_key, "o");
}

TEST(BridgeMessage, NamesTheKeyOfALoneSurrogate) {
  struct Case {
    const char* args;
    const char* key;
    const char* why;
  };
  // The key reported is the one directly in the argument object, even when the fault sits deeper:
  // a surrogate in a name inside config is blamed on config. A key that holds the surrogate itself
  // is reported with U+FFFD in its place.
  const Case cases[] = {
      {R"({"query":"SELECT '\ud800'"})", "query", "text holds a lone surrogate \\uD800, which is not Unicode"},
      {R"({"a":"ok","keys":["x","\udfff"]})", "keys", "text holds a lone surrogate \\uDFFF, which is not Unicode"},
      {R"({"config":{"na\udbffme":"x"}})", "config", "text holds a lone surrogate \\uDBFF, which is not Unicode"},
      {R"({"k\ud800":1})", "k\xEF\xBF\xBD", "text holds a lone surrogate \\uD800, which is not Unicode"},
      {R"({"n":1e999})", "n", "a number beyond the range of a 64-bit float"},
  };
  for (const Case& c : cases) {
    auto m = read_bridge_message(std::string(R"({"cmd":"x","args":)") + c.args + "}");
    ASSERT_TRUE(m) << c.args;
    ASSERT_TRUE(m->bad_key) << c.args;
    EXPECT_EQ(*m->bad_key, c.key);
    EXPECT_EQ(m->bad_why, c.why);
  }
  auto pair = read_bridge_message(R"({"cmd":"x","args":{"a":"\ud83d\ude00"}})");
  ASSERT_TRUE(pair);
  EXPECT_FALSE(pair->bad_key);
}

TEST(BridgeMessage, ManyKeysStayLinearAndRepeatedKeysKeepTheLastValue) {
  std::string text = R"({"cmd":"x","args":{)";
  constexpr int kKeys = 200000;
  for (int i = 0; i < kKeys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k7":"again"}})";
  auto start = std::chrono::steady_clock::now();
  auto m = read_bridge_message(text);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(m);
  // 200001 members were written but k7 came twice, so 200000 remain.
  EXPECT_EQ(m->args.size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(m->args["k7"], "again");
  EXPECT_EQ(m->args.begin().key(), "k0");
  // Shows that keys keep the order of the text: sorted by name, position 7 would hold k100001,
  // after k0, k1, k10 and so on.
  EXPECT_EQ(std::next(m->args.begin(), 7).key(), "k7") << "a repeated key keeps its first place";
  // Quadratic insertion would take minutes here; linear takes well under a second.
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace dovra::shell
