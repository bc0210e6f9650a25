#pragma once

#include <string_view>

namespace dovra::db {

// True when `sql` changes data or schema and so answers with the number of
// rows affected instead of rows: after leading white space (Unicode's full
// set), it begins with insert, update, delete, replace, create, drop, alter or
// truncate in any letter case. A plain prefix test: comments are not skipped
// and no word boundary is needed; the page relies on exactly this split.
bool is_dml(std::string_view sql);

}  // namespace dovra::db
