/*
 * Runs cell values through the PostgreSQL and MySQL converters and compares the JSON that comes
 * back, then tests the hex and UTF-8 helpers directly. Each converter test walks a table of column
 * type, raw text or bytes and expected value. A result has to match in value and also in JSON
 * kind, because Json equality lets an integer equal a float of the same size. The tables share no
 * state, so rows can be added or moved freely.
 */
#include <gtest/gtest.h>

#include "db/cell_text.hpp"
#include "db/mysql/mysql_cell.hpp"
#include "db/postgres/pg_cell.hpp"

namespace dovra::db {
namespace {

// Integers compare alike whether signed or unsigned: both write the same.
int kind(const Json& j) {
  // is_number_integer() holds for signed and unsigned storage alike, so both map to 100, a number
  // outside the range of Json's own type codes.
  if (j.is_number_integer()) return 100;
  return static_cast<int>(j.type());
}

TEST(PgCellMapping, KeepsJsonReadingsAndGivesEveryOtherValueAsText) {
  struct Case {
    Oid type;
    const char* text;
    Json expected;
  };
  // The 1700 rows show how one type picks its form by value: 12.000 becomes the integer 12, 0.1 a
  // double, and digits a double would lose stay text. 9007199254740993 is 2^53 + 1, which a detour
  // through double would turn into 9007199254740992.
  const Case cases[] = {
      {21, "-32768", -32768},
      {23, "1", 1},
      {20, "9223372036854775807", INT64_MAX},
      {16, "t", true},
      {16, "f", false},
      {700, "1.5", 1.5},
      {701, "-0.25", -0.25},
      {1700, "1.5", 1.5},
      // A numeric keeps every digit: its text where a double would round.
      {1700, "12345678901234567890.5", "12345678901234567890.5"},
      {1700, "-0.000123456789012345678", "-0.000123456789012345678"},
      {1700, "0.1", 0.1},
      {1700, "-0.00012345", -0.00012345},
      {1700, "12.000", 12},
      {1700, "9007199254740993", 9007199254740993},
      {1700, "18446744073709551615", UINT64_MAX},
      {1700, "-123456789012345678901234567890", exact_number("-123456789012345678901234567890")},
      // JSON cannot hold these: their text, never null.
      {701, "NaN", "NaN"},
      {701, "Infinity", "Infinity"},
      {701, "-Infinity", "-Infinity"},
      {1700, "NaN", "NaN"},
      {114, "{\"b\": [1, 2], \"a\": null}", Json::parse(R"({"b":[1,2],"a":null})")},
      {3802, "\"x\"", "x"},
      {3802, "3", 3},
      {25, "text", "text"},
      {1043, "varchar", "varchar"},
      {1042, "char  ", "char  "},
      {1114, "2024-01-02 03:04:05.123", "2024-01-02 03:04:05.123"},
      {1082, "2024-01-02", "2024-01-02"},
      {2950, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {17, "\\xdeadbeef", "\\xdeadbeef"},
      {1186, "1 day 02:00:00", "1 day 02:00:00"},
      {1007, "{1,2,3}", "{1,2,3}"},
      {790, "$1.50", "$1.50"},
  };
  for (const auto& c : cases) {
    Json got = pg_text_to_json(c.type, c.text);
    EXPECT_EQ(got, c.expected) << c.type << " " << c.text;
    // Equality alone would accept 12.0 where the integer 12 is expected, and the two are written
    // differently.
    EXPECT_EQ(kind(got), kind(c.expected)) << c.type << " " << c.text;
  }
}

TEST(MySqlCellMapping, NoNonNullValueBecomesNull) {
  // The defaults describe a text column, so a row names only what differs from that.
  auto col = [](enum_field_types t, unsigned charset = 45, unsigned long length = 0,
                bool json = false) {
    MySqlColumn c;
    c.type = t;
    c.charsetnr = charset;
    // For BIT this is the width in bits, not the byte count: a length of 12 arrives as two bytes.
    c.length = length;
    c.json = json;
    return c;
  };
  struct Case {
    MySqlColumn column;
    // A std::string with an explicit length carries zero bytes; a bare literal starting with \x00
    // would arrive empty.
    std::string bytes;
    Json expected;
  };
  // Charset 63 alone does not mean hex: decimals and dates carry it too and stay text, while
  // VAR_STRING "ab" becomes 0x6162. The 12-bit row reads its first byte as the high one: 0x0A *
  // 256 + 0x0B = 2571.
  const Case cases[] = {
      {col(MYSQL_TYPE_NEWDECIMAL, 63), "12.50", "12.50"},
      {col(MYSQL_TYPE_DATETIME, 63), "2024-01-02 03:04:05", "2024-01-02 03:04:05"},
      {col(MYSQL_TYPE_DATE, 63), "2024-01-02", "2024-01-02"},
      {col(MYSQL_TYPE_TIME, 63), "-12:00:01", "-12:00:01"},
      {col(MYSQL_TYPE_YEAR, 63), "2024", "2024"},
      {col(MYSQL_TYPE_VAR_STRING), "h\xC3\xA9", "h\xC3\xA9"},
      {col(MYSQL_TYPE_BLOB), "long text", "long text"},
      // Binary columns and text that is not UTF-8: hex.
      {col(MYSQL_TYPE_BLOB, 63), std::string("\x00\xFF", 2), "0x00FF"},
      {col(MYSQL_TYPE_VAR_STRING, 63), "ab", "0x6162"},
      {col(MYSQL_TYPE_VAR_STRING), "\xFF", "0xFF"},
      {col(MYSQL_TYPE_GEOMETRY, 63), std::string("\x01\x02", 2), "0x0102"},
      // BIT(1) a boolean, wider BIT an integer (big-endian bytes).
      {col(MYSQL_TYPE_BIT, 63, 1), std::string("\x01", 1), true},
      {col(MYSQL_TYPE_BIT, 63, 1), std::string("\x00", 1), false},
      {col(MYSQL_TYPE_BIT, 63, 12), std::string("\x0A\x0B", 2), 0x0A0B},
      // JSON as a JSON value, from MySQL's own type or MariaDB's format flag.
      {col(MYSQL_TYPE_JSON, 45, 0, true), R"({"a":[1,true]})", Json::parse(R"({"a":[1,true]})")},
      {col(MYSQL_TYPE_BLOB, 45, 0, true), "[1,2]", Json::array({1, 2})},
      {col(MYSQL_TYPE_BLOB, 45, 0, true), "not json", "not json"},
  };
  for (const auto& c : cases) {
    Json got = mysql_cell_to_json(c.column, c.bytes);
    EXPECT_EQ(got, c.expected) << c.bytes;
    EXPECT_EQ(kind(got), kind(c.expected)) << c.bytes;
  }
}

TEST(CellText, HexAndUtf8) {
  // Empty input still gets the prefix, so the result is not an empty string.
  EXPECT_EQ(hex_text(""), "0x");
  EXPECT_EQ(hex_text(std::string("\x00\x9A\xff", 3)), "0x009AFF");
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  // A zero byte is valid UTF-8; the length 3 keeps the string from ending at it.
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));   // U+1F600
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));          // overlong NUL
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
}

}  // namespace
}  // namespace dovra::db
