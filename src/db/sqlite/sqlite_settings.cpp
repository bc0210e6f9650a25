#include "db/sqlite/sqlite_settings.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace dovra::db {

namespace {

// The pragmas whose value a connection keeps and answers when asked. One
// that this SQLite was built without answers nothing and is left out.
constexpr std::array kPragmas = {
    "analysis_limit",
    "automatic_index",
    "busy_timeout",
    "cache_size",
    "cache_spill",
    "cell_size_check",
    "checkpoint_fullfsync",
    "count_changes",
    "defer_foreign_keys",
    "empty_result_callbacks",
    "foreign_keys",
    "full_column_names",
    "fullfsync",
    "ignore_check_constraints",
    "journal_mode",
    "journal_size_limit",
    "legacy_alter_table",
    "locking_mode",
    "max_page_count",
    "mmap_size",
    "query_only",
    "read_uncommitted",
    "recursive_triggers",
    "reverse_unordered_selects",
    "secure_delete",
    "short_column_names",
    "soft_heap_limit",
    "synchronous",
    "temp_store",
    "threads",
    "trusted_schema",
    "wal_autocheckpoint",
    "writable_schema",
};

// The first cell of the first row, as text.
std::optional<std::string> first_cell(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<std::string> cell;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    cell = p != nullptr ? p : "";
  }
  sqlite3_finalize(st);
  return cell;
}

std::optional<std::string> pragma_value(sqlite3* db, const char* pragma) {
  return first_cell(db, std::string("PRAGMA ") + pragma);
}

bool like_is_case_sensitive(sqlite3* db) {
  return first_cell(db, "SELECT 'a' LIKE 'A'") == "0";
}

}  // namespace

SqliteSettings SqliteSettings::read(sqlite3* db) {
  SqliteSettings s;
  for (const char* pragma : kPragmas) {
    if (auto value = pragma_value(db, pragma)) s.values_.push_back({pragma, std::move(*value)});
  }
  s.case_sensitive_like_ = like_is_case_sensitive(db);
  s.hard_heap_limit_ = sqlite3_hard_heap_limit64(-1);
  return s;
}

void SqliteSettings::restore(sqlite3* db) const {
  for (const auto& [pragma, value] : values_) {
    if (pragma_value(db, pragma) == value) continue;
    // The values are SQLite's own answers: numbers and plain words.
    const std::string set = std::string("PRAGMA ") + pragma + " = '" + value + "'";
    sqlite3_exec(db, set.c_str(), nullptr, nullptr, nullptr);
  }
  if (like_is_case_sensitive(db) != case_sensitive_like_) {
    sqlite3_exec(db,
                 case_sensitive_like_ ? "PRAGMA case_sensitive_like = 1"
                                      : "PRAGMA case_sensitive_like = 0",
                 nullptr, nullptr, nullptr);
  }
  if (sqlite3_hard_heap_limit64(-1) != hard_heap_limit_) sqlite3_hard_heap_limit64(hard_heap_limit_);
}

}  // namespace dovra::db
