// The bridge's own reader of the page's calls (shell/bridge_message.cpp),
// held to the JSON library's reading of the same text: whatever one accepts
// as a call the other must too, with the same name and arguments, except
// where the bridge departs on purpose (a lone surrogate or a number beyond
// any range is accepted and named as a bad argument; nesting beyond the
// bound is stepped over; a non-object argument value is handed on by kind).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "shell/bridge_message.hpp"

namespace {

// Texts on which the library refuses what the bridge accepts on purpose: a
// \u escape (maybe a lone surrogate) or an exponent (maybe out of range).
bool may_depart(std::string_view text) {
  if (text.find("\\u") != std::string_view::npos) return true;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if ((c == 'e' || c == 'E') && text[i - 1] >= '0' && text[i - 1] <= '9') return true;
  }
  return false;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = dovra::shell::read_bridge_message(text);
  // A raw NUL is never part of a JSON text (the library takes it for the
  // end of its input, so it is no judge here).
  if (text.find('\0') != std::string_view::npos) {
    check(!message);
    return 0;
  }
  dovra::Json library = dovra::Json::parse(text, nullptr, false);
  // The library skips a byte-order mark; the page never sends one.
  bool bom = text.starts_with("\xEF\xBB\xBF");
  bool library_call = !library.is_discarded() && library.is_object() && library.contains("cmd") &&
                      library["cmd"].is_string();
  if (library_call && !bom) check(message.has_value());
  if (!message) return 0;
  if (!library_call) {
    check(may_depart(text));
    return 0;
  }
  check(message->cmd == library["cmd"].get<std::string>());
  if (message->bad_key) return 0;
  auto args = library.find("args");
  if (args == library.end()) {
    check(message->args == dovra::Json::object());
  } else if (args->is_object()) {
    check(message->args == *args);
  } else {
    check(message->args.type() == args->type() ||
          (message->args.is_number() && args->is_number()));
    check(!args->is_array() || message->args.empty());
  }
  return 0;
}
