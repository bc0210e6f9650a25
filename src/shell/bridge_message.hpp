#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace dovra::shell {

// Arguments nest at most this deep, the argument object itself being the
// first level (MongoDB's own bound for documents). Everything that later
// walks the arguments recursively relies on it.
inline constexpr int kMaxArgumentDepth = 100;

// One call of the page, read from the JSON text {"cmd": <text>, "args":
// <value>} that the page sends.
struct BridgeMessage {
  // Exactly as sent: a NUL stays in it, so it never matches a shorter name.
  // A lone surrogate reads as U+FFFD, which no name holds either.
  std::string cmd;
  // The argument value: normally an object; an absent "args" reads as {}.
  // Any other value is handed on by its kind only (an array arrives empty),
  // since the argument reader finds no key in it.
  Json args;
  // The first argument that cannot be handed on (nested too deep, a lone
  // surrogate, a number beyond any range), by its top-level key: the call is
  // refused with the argument reader's outer text naming it.
  std::optional<std::string> bad_key;
  std::string bad_why;
};

// Nullopt when the text is not such an object (the bridge's shape error).
// Linear in the text's length, also for objects with many keys; never
// recurses deeper than kMaxArgumentDepth.
std::optional<BridgeMessage> read_bridge_message(std::string_view text);

// A call may carry bytes after its JSON text, parted from it by one NUL,
// which a JSON text never holds raw: a write's file contents travel so, as
// they are, where an escaped JSON text of them could take six times their
// size. Cuts them off `text` and answers them; nullopt when there are none.
std::optional<std::string> take_call_bytes(std::string& text);

// The refusal of a message that is not {cmd, args}.
inline constexpr const char* kBadMessage = "IPC messages must be {cmd: <name>, args: <object>}";

}  // namespace dovra::shell
