#include "db/sqlite/sqlite_settings.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace dovra::db {

namespace {

// The pragmas whose value a connection keeps and answers when asked. One
// that this SQLite was built without answers nothing and is left out.
struct Pragma {
  const char* name;
  // Each schema holds its own value; the unqualified form reads main's (or,
  // for locking_mode, what later attached schemas get) and sets several.
  bool per_schema;
};
constexpr std::array<Pragma, 33> kPragmas = {{
    {"analysis_limit", false},
    {"automatic_index", false},
    {"busy_timeout", false},
    {"cache_size", true},
    {"cache_spill", false},
    {"cell_size_check", false},
    {"checkpoint_fullfsync", false},
    {"count_changes", false},
    {"defer_foreign_keys", false},
    {"empty_result_callbacks", false},
    {"foreign_keys", false},
    {"full_column_names", false},
    {"fullfsync", false},
    {"ignore_check_constraints", false},
    {"journal_mode", true},
    {"journal_size_limit", true},
    {"legacy_alter_table", false},
    {"locking_mode", true},
    {"max_page_count", true},
    {"mmap_size", true},
    {"query_only", false},
    {"read_uncommitted", false},
    {"recursive_triggers", false},
    {"reverse_unordered_selects", false},
    {"secure_delete", true},
    {"short_column_names", false},
    {"soft_heap_limit", false},
    {"synchronous", true},
    {"temp_store", false},
    {"threads", false},
    {"trusted_schema", false},
    {"wal_autocheckpoint", false},
    {"writable_schema", false},
}};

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

std::optional<std::string> pragma_value(sqlite3* db, const std::string& pragma) {
  return first_cell(db, "PRAGMA " + pragma);
}

// Schemas attached by a user's text are detached after it, their settings
// with them, and the program attaches none: main and temp are all there is.
constexpr std::array kSchemas = {"main", "temp"};

bool like_is_case_sensitive(sqlite3* db) {
  return first_cell(db, "SELECT 'a' LIKE 'A'") == "0";
}

}  // namespace

SqliteSettings SqliteSettings::read(sqlite3* db) {
  SqliteSettings s;
  // The unqualified forms come first: set back, some reach every schema
  // and temp_store opens the temporary one anew, so each schema's own
  // values are set back after them.
  for (const Pragma& p : kPragmas) {
    if (auto value = pragma_value(db, p.name)) s.values_.push_back({p.name, std::move(*value)});
  }
  for (const char* schema : kSchemas) {
    for (const Pragma& p : kPragmas) {
      if (!p.per_schema) continue;
      std::string pragma = std::string(schema) + "." + p.name;
      if (auto value = pragma_value(db, pragma))
        s.values_.push_back({std::move(pragma), std::move(*value)});
    }
  }
  s.case_sensitive_like_ = like_is_case_sensitive(db);
  s.hard_heap_limit_ = sqlite3_hard_heap_limit64(-1);
  return s;
}

void SqliteSettings::restore(sqlite3* db) const {
  for (const auto& [pragma, value] : values_) {
    if (pragma_value(db, pragma) == value) continue;
    // The values are SQLite's own answers: numbers and plain words.
    const std::string set = "PRAGMA " + pragma + " = '" + value + "'";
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
