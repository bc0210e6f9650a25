// The written forms: compact for answers, pretty for the connections file.
#include <gtest/gtest.h>

#include "models/connection_config.hpp"
#include "models/query_result.hpp"

namespace dovra::models {
namespace {

// Leaves password, filename and ssh_tunnel untouched, so the expected texts below also fix what
// the defaults write: "" for the password, null for the other two.
ConnectionConfig plain() {
  ConnectionConfig c;
  c.id = "a";
  c.name = "first";
  c.db_type = "postgresql";
  c.host = "localhost";
  c.port = 5432;
  c.username = "u";
  c.database = "d";
  return c;
}

// The opposite case: filename and tunnel are set while the server fields are empty or 0, which
// must still be written as "" and 0, not left out. The tunnel is filled by position (enabled,
// host, port, username, auth_method, password, private_key_path, passphrase), so reordering the
// struct's fields would break this silently where types agree.
ConnectionConfig tunnelled() {
  ConnectionConfig c;
  c.id = "b";
  c.name = "second";
  c.db_type = "sqlite";
  c.host = "";
  c.port = 0;
  c.username = "";
  c.database = "";
  c.filename = "/tmp/x.db";
  c.ssh_tunnel = SshTunnelConfig{
      true, "jump", 22, "t", "key", std::nullopt, "/home/t/.ssh/id_ed25519", std::nullopt};
  return c;
}

TEST(ConfigWriter, PrettyLayout) {
  // White space inside a raw literal counts, so the lines must stay at the left margin. The
  // comparison is exact: two blanks per level, keys in this order, and no newline after the
  // closing bracket.
  EXPECT_EQ(write_connection_configs_pretty({plain(), tunnelled()}), R"([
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
  },
  {
    "id": "b",
    "name": "second",
    "db_type": "sqlite",
    "host": "",
    "port": 0,
    "username": "",
    "password": "",
    "database": "",
    "filename": "/tmp/x.db",
    "ssh_tunnel": {
      "enabled": true,
      "host": "jump",
      "port": 22,
      "username": "t",
      "auth_method": "key",
      "password": null,
      "private_key_path": "/home/t/.ssh/id_ed25519",
      "passphrase": null
    }
  }
])");
}

TEST(ConfigWriter, CompactForm) {
  EXPECT_EQ(to_compact(Json(tunnelled())),
            R"({"id":"b","name":"second","db_type":"sqlite","host":"","port":0,"username":"",)"
            R"("password":"","database":"","filename":"/tmp/x.db","ssh_tunnel":{"enabled":true,)"
            R"("host":"jump","port":22,"username":"t","auth_method":"key","password":null,)"
            R"("private_key_path":"/home/t/.ssh/id_ed25519","passphrase":null}})");
}

TEST(ConfigWriter, EmptyListInBothForms) {
  // An empty list stays on one line even in the pretty form.
  EXPECT_EQ(write_connection_configs_pretty({}), "[]");
  EXPECT_EQ(to_compact(Json(std::vector<ConnectionConfig>{})), "[]");
}

TEST(ConfigWriter, TextsAreEscapedOnlyWhereJsonRequires) {
  ConnectionConfig c = plain();
  c.name = "q\"b\\s\b\t\n\f\r\x01\x1f\x7f \xC3\xA9 \xE6\x97\xA5";
  // Two kinds of literal are joined: the raw one keeps its backslashes as text, the ordinary one
  // turns \x7f and the rest into bytes and adds the closing quote.
  const std::string escaped = R"("q\"b\\s\b\t\n\f\r\u0001\u001f)"
                              "\x7f \xC3\xA9 \xE6\x97\xA5\"";
  EXPECT_NE(to_compact(Json(c)).find(R"("name":)" + escaped + ","), std::string::npos);
  EXPECT_NE(write_connection_configs_pretty({c}).find(R"("name": )" + escaped + ",\n"),
            std::string::npos);
}

TEST(ConfigWriter, WrittenAndReadBackIsEqual) {
  ConnectionConfig odd = tunnelled();
  odd.port = 65535;
  // Split in two because a hex escape takes in each hex digit that follows: in one piece, \xA9 and
  // the "c" of "cret" would be read as a single, too large number.
  odd.password =
      "s\xC3\xA9"
      "cret\n";
  // An empty text is not the same as an absent one: it must come back as "" and not as null.
  odd.ssh_tunnel->password = "";
  odd.ssh_tunnel->passphrase = "\x01";
  ConnectionConfig five = tunnelled();
  // A tunnel that is disabled and blank must still come back as a tunnel, not as null.
  five.ssh_tunnel = SshTunnelConfig{false, "", 0, "", "", std::nullopt, std::nullopt, std::nullopt};
  const std::vector<ConnectionConfig> list{plain(), tunnelled(), odd, five};

  // Two ways back are checked: text goes through parse_connection_configs, an already parsed Json
  // value through read_connection_configs. Both must restore the same list in the same order.
  auto from_file = parse_connection_configs(write_connection_configs_pretty(list));
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  EXPECT_EQ(*from_file, list);

  auto from_bridge = read_connection_configs(Json::parse(to_compact(Json(list))));
  ASSERT_TRUE(from_bridge.ok()) << from_bridge.error();
  EXPECT_EQ(*from_bridge, list);
}

TEST(AnswerWriter, QueryResultTableInfoColumnInfo) {
  QueryResult r;
  r.columns = {"id", "v"};
  r.rows = {{Json(1), Json("x")}, {Json(nullptr), Json::parse(R"({"a":[true,1.5]})")}};
  r.row_count = 2;
  // 2^64 - 1, the largest unsigned 64-bit value. A detour through a signed integer or a double
  // would change the digits.
  r.execution_time_ms = 18446744073709551615u;
  EXPECT_EQ(to_compact(Json(r)),
            R"({"columns":["id","v"],"rows":[[1,"x"],[null,{"a":[true,1.5]}]],"row_count":2,)"
            R"("execution_time_ms":18446744073709551615})");
  // Without data the lists are written as [], not null.
  EXPECT_EQ(to_compact(Json(QueryResult{})),
            R"({"columns":[],"rows":[],"row_count":0,"execution_time_ms":0})");
  EXPECT_EQ(to_compact(Json(std::vector<TableInfo>{{"t", "BASE TABLE"}, {"v", "VIEW"}})),
            R"([{"name":"t","table_type":"BASE TABLE"},{"name":"v","table_type":"VIEW"}])");
  // The default contains )" once its closing quote is written, which would end a plain raw literal
  // early; hence the js delimiter on that piece.
  EXPECT_EQ(to_compact(Json(std::vector<ColumnInfo>{{"id", "integer", false, "nextval('s')"},
                                                    {"n", "text", true, std::nullopt}})),
            R"([{"name":"id","data_type":"integer","is_nullable":false,)"
            R"js("column_default":"nextval('s')"},{"name":"n","data_type":"text",)js"
            R"("is_nullable":true,"column_default":null}])");
}

}  // namespace
}  // namespace dovra::models
