#pragma once

#include <string_view>

#include <mysql.h>

#include "base/json.hpp"

namespace dovra::db {

// What the cell mapping needs to know of a result column.
struct MySqlColumn {
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned int flags = 0;
  unsigned int charsetnr = 0;
  unsigned long length = 0;  // declared width (bits for BIT)
  bool json = false;         // JSON, or MariaDB's JSON alias of LONGTEXT
};

// One non-NULL cell from its bytes as the client library delivers them as a
// string (binary protocol) or as text (text protocol). Signed integers and
// floats are numbers, UNSIGNED integers too, BIT(1) a boolean and wider BIT an
// integer; JSON a JSON value; DECIMAL, dates and times their text; text
// columns strings; binary values (and text that is not UTF-8) "0x..." hex.
Json mysql_cell_to_json(const MySqlColumn& column, std::string_view bytes);

// The same from the text protocol, where numbers come as their digits.
Json mysql_text_cell_to_json(const MySqlColumn& column, std::string_view text);

// What the server says of a result column.
MySqlColumn mysql_column_of(const MYSQL_FIELD& field);

// The column types read as 64-bit integers and as doubles.
bool mysql_is_integer_type(enum_field_types type);
bool mysql_is_float_type(enum_field_types type);

}  // namespace dovra::db
