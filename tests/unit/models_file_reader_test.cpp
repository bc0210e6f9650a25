// The file reader: records straight from the text of the connections file,
// with repeated keys refused and the position of every failure.
#include <gtest/gtest.h>

#include "models/connection_config.hpp"

namespace dovra::models {
namespace {

// One record as the writer lays it out; line numbers below count from here.
const std::string kFile = R"([
  {
    "id": "a",
    "name": "first",
    "db_type": "postgresql",
    "host": "localhost",
    "port": 5432,
    "username": "u",
    "password": "",
    "database": "d",
    "filename": null,
    "ssh_tunnel": null
  }
])";

// kFile with one whole line replaced ("" removes it).
std::string edit(std::string_view line, std::string_view replacement) {
  std::string text = kFile;
  auto at = text.find(std::string(line) + "\n");
  EXPECT_NE(at, std::string::npos) << line;
  std::string with = replacement.empty() ? "" : std::string(replacement) + "\n";
  return text.replace(at, line.size() + 1, with);
}

struct Refusal {
  std::string name;
  std::string text;
  std::string error;
};

// Test names carry the case name; failures print the input.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class FileRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(FileRefusals, FailWithTheReaderTextAndPosition) {
  auto r = parse_connection_configs(GetParam().text);
  ASSERT_FALSE(r.ok()) << GetParam().text;
  EXPECT_EQ(r.error(), GetParam().error) << GetParam().text;
}

std::vector<Refusal> refusals() {
  const std::string port = R"(    "port": 5432,)";
  const std::string host = R"(    "host": "localhost",)";
  const std::string tunnel = R"(    "ssh_tunnel": null)";
  return {
      {"ZeroBytes", "",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 0"},
      {"Port70000", edit(port, R"(    "port": 70000,)"),
       "invalid value: integer `70000`, expected u16 at line 7 column 17"},
      {"PortMinus1", edit(port, R"(    "port": -1,)"),
       "invalid value: integer `-1`, expected u16 at line 7 column 14"},
      {"PortFloat", edit(port, R"(    "port": 5432.0,)"),
       "invalid type: floating point `5432.0`, expected u16 at line 7 column 18"},
      {"PortString", edit(port, R"(    "port": "5432",)"),
       "invalid type: string \"5432\", expected u16 at line 7 column 18"},
      // A container is refused at its opening bracket, before it is read.
      {"PortList", edit(port, R"(    "port": [5432],)"),
       "invalid type: sequence, expected u16 at line 7 column 12"},
      {"NameNull", edit(R"(    "name": "first",)", R"(    "name": null,)"),
       "invalid type: null, expected a string at line 4 column 16"},
      {"DuplicateField", edit(host, host + "\n" + R"(    "host" : "other",)"),
       "duplicate field `host` at line 7 column 11"},
      {"MissingField", edit(host, ""), "missing field `host` at line 12 column 3"},
      {"KeyDiffersByCase", edit(host, R"(    "HOST": "localhost",)"),
       "missing field `host` at line 13 column 3"},
      {"TunnelEmpty", edit(tunnel, R"(    "ssh_tunnel": {})"),
       "missing field `enabled` at line 12 column 20"},
      {"TunnelNotARecord", edit(tunnel, R"(    "ssh_tunnel": "x")"),
       "invalid type: string \"x\", expected struct SshTunnelConfig at line 12 column 21"},
      {"NotAList", R"({"id":"a"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {"EightElements", R"([["a","n","t","h",1,"u","p","d"]])",
       "invalid length 8, expected struct ConnectionConfig with 10 elements at line 1 column 32"},
      // The eleventh element is where the closing bracket was due.
      {"ElevenElements", R"([["a","n","t","h",1,"u","p","d",null,null,5]])",
       "trailing characters at line 1 column 43"},
      {"TunnelNineElements",
       R"([["a","n","t","h",1,"u","p","d",null,[true,"j",22,"t","key",null,null,null,7]]])",
       "trailing characters at line 1 column 76"},
      // A record error found before the text stops being JSON wins, as it
      // would for a reader that never saw the rest.
      {"RecordErrorBeforeSyntaxError", R"([{"id": 1, "name": )",
       "invalid type: integer `1`, expected a string at line 1 column 9"},
  };
}

INSTANTIATE_TEST_SUITE_P(File, FileRefusals, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return info.param.name; });

// The description of a syntax error is the JSON library's own; the position
// is ours.
TEST(FileReader, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string position;
  };
  for (const auto& c : std::vector<Case>{
           {"[]\nx", " at line 2 column 1"},
           {"[] [", " at line 1 column 4"},
           {kFile.substr(0, kFile.find("\"host\"")), " at line 6 column 4"},
           // Skipping an unknown key still reads its value.
           {"[{\"extra\": [1, }]", " at line 1 column 16"},
           // Found once the unexpected key has been read whole.
           {edit(R"(    "username": "u",)", R"(    "username": "u")"), " at line 9 column 14"},
           // A line break inside a string; the text read so far is not quoted.
           {"[{\"password\": \"hunter2\n\"}]", " at line 2 column 0"},
       }) {
    auto r = parse_connection_configs(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_TRUE(r.error().starts_with("syntax error while parsing ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(c.position)) << r.error();
    EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
  }
}

TEST(FileReader, BadRecordAmongTenNamesTheFirst) {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) {
    std::string host = (i == 3 || i == 7) ? "" : R"("host":"h",)";
    lines.push_back(R"({"id":"c)" + std::to_string(i) + R"(","name":"n","db_type":"mysql",)" +
                    host + R"("port":3306,"username":"u","password":"","database":"d"})");
  }
  std::string text = "[\n";
  for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i < 9 ? ",\n" : "\n");
  text += "]";
  auto r = parse_connection_configs(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `host` at line 5 column " + std::to_string(lines[3].size()));
}

TEST(FileReader, ReadsWhatTheWriterWouldAndMore) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t records;
  };
  for (const auto& c : std::vector<Case>{
           {"Pretty", kFile, 1},
           {"OptionalKeysLeftOut",
            R"([{"id":"a","name":"n","db_type":"t","host":"h","port":1,"username":"u",
                 "password":"","database":"d"}])",
            1},
           {"BlanksAround", " \r\n\t" + kFile + "\n \t\r\n", 1},
           {"Empty", "[]", 0},
           {"NineElements", R"([["a","n","t","h",1,"u","p","d",null]])", 1},
           {"TenElementsTunnelOfFive",
            R"([["a","n","t","h",1,"u","p","d",null,[true,"j",22,"t","key"]]])", 1},
           // Only fields are refused when repeated.
           {"UnknownKeyRepeated",
            edit(R"(    "ssh_tunnel": null)", R"(    "ssh_tunnel": null, "x": 1, "x": [{}])"), 1},
       }) {
    auto r = parse_connection_configs(c.text);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->size(), c.records) << c.name;
  }
}

TEST(FileReader, ReadsTheFields) {
  auto r = parse_connection_configs(
      R"([{"id":"a","name":"n\u00e9 \"q\"","db_type":"sqlite","host":"","port":0,
           "username":"","password":"","database":"","filename":"/tmp/x.db",
           "ssh_tunnel":{"enabled":false,"host":"j","port":65535,"username":"t",
                         "auth_method":"key","password":null,"private_key_path":"/k"}}])");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  const auto& c = (*r)[0];
  EXPECT_EQ(c.name, "n\xC3\xA9 \"q\"");
  EXPECT_EQ(c.filename, "/tmp/x.db");
  ASSERT_TRUE(c.ssh_tunnel.has_value());
  EXPECT_EQ(*c.ssh_tunnel,
            (SshTunnelConfig{false, "j", 65535, "t", "key", std::nullopt, "/k", std::nullopt}));
}

}  // namespace
}  // namespace dovra::models
