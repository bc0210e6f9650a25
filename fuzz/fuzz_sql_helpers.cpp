// The SQL helpers that build or judge statement text: identifier quoting
// (a quoted name never ends its quotes early), ORDER BY clauses, the
// data-changing test, the depth measure and the NUL check.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/is_dml.hpp"
#include "db/order_clause.hpp"
#include "db/sql_identifier.hpp"
#include "base/c_text.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace {

// Inside a quoted identifier every quote character comes doubled.
bool quotes_balanced(const std::string& quoted, char q) {
  if (quoted.size() < 2 || quoted.front() != q || quoted.back() != q) return false;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != q) continue;
    if (i + 2 >= quoted.size() || quoted[i + 1] != q) return false;
    ++i;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (char q : {'"', '`'}) {
    const std::string quoted = dovra::db::quote_identifier(text, q);
    if (!quotes_balanced(quoted, q)) __builtin_trap();
    const std::string order = dovra::db::build_order_clause(std::string(text), "DESC", q);
    if (!text.empty() && order.find(quoted) == std::string::npos) __builtin_trap();
  }
  (void)dovra::db::build_order_clause(std::nullopt, std::string(text), '"');
  (void)dovra::db::is_dml(text);
  const std::size_t depth = dovra::json_text_depth(text);
  if (depth > dovra::kMaxJsonDepth + 1) __builtin_trap();
  const bool has_nul = text.find('\0') != std::string_view::npos;
  if (dovra::refuse_nul(text, "query").ok() == has_nul) __builtin_trap();
  for (std::size_t i = 0; i < text.size();) {
    const auto step = dovra::decode_utf8(text, i);
    if (step.length == 0 && (step.ill_formed_length == 0 || step.ill_formed_length > 3))
      __builtin_trap();
    if (step.length > 0 && (step.code_point > 0x10FFFF ||
                            (step.code_point >= 0xD800 && step.code_point <= 0xDFFF)))
      __builtin_trap();
    i += step.length > 0 ? step.length : step.ill_formed_length;
  }
  return 0;
}
