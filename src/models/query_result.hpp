/*
 * Plain value types for a query's outcome and for table and column descriptions, with the
 * conversions that write them as JSON.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace dovra::models {

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<Json>> rows;
  // Stored separately and written out as it stands; the conversion doesn't derive it from rows.
  std::uint64_t row_count = 0;
  std::uint64_t execution_time_ms = 0;
  // What happened to a transaction the statement ended, when it did.
  std::optional<std::string> transaction_ended;
};

struct TableInfo {
  std::string name;
  std::string table_type;
  bool operator==(const TableInfo&) const = default;
};

struct ColumnInfo {
  std::string name;
  std::string data_type;
  bool is_nullable = false;
  // Empty when there is no default, which differs from a default that is an empty string.
  std::optional<std::string> column_default;
  bool operator==(const ColumnInfo&) const = default;
};

void to_json(Json& j, const QueryResult& r);
void to_json(Json& j, const TableInfo& t);
void to_json(Json& j, const ColumnInfo& c);

}  // namespace dovra::models
