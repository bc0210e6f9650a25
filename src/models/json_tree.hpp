#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace dovra::models {

struct JsonMember;

// A JSON value as the record readers walk it. Unlike Json, an object keeps
// its members in document order with repeated keys kept, so that the file
// reader can refuse a field given twice; and a value read from text knows
// where it stands, so that every failure can name its line and column.
//
// Containers deeper than the tree was asked to keep are stored without their
// children: the readers only ever describe such a value ("sequence", "map"),
// and a deeply nested file cannot make the tree itself deep.
struct JsonNode {
  enum class Kind {
    scalar,
    array,
    object,
    missing,  // a key whose value the text never gave (it stopped being JSON)
  };
  Kind kind = Kind::missing;
  // The scalar itself; for a container an empty array or object, so that the
  // failure wording can describe it.
  Json value;
  // Byte offsets into the text: the first byte of the value and one past its
  // last byte. Zero when the tree was made from a Json.
  std::size_t start = 0;
  std::size_t end = 0;
  // The text stopped being JSON inside this container: whoever reads past
  // its last kept child meets the syntax error.
  bool truncated = false;
  std::vector<JsonNode> elements;
  std::vector<JsonMember> members;
};

struct JsonMember {
  std::string key;
  std::size_t key_end = 0;  // one past the closing quote of the key
  JsonNode value;
};

struct JsonTree {
  // The value as far as the text was JSON; absent when not even its first
  // token was.
  std::optional<JsonNode> root;
  // The JSON reader's description of the first syntax error, with its
  // position; absent for a well-formed text with nothing but blanks after
  // the value.
  std::optional<std::string> syntax_error;
};

// Containers at nesting depth `keep_depth` and deeper keep no children (the
// root is depth 0).
JsonTree parse_json_tree(std::string_view text, std::size_t keep_depth);
JsonNode json_tree_from(const Json& value, std::size_t keep_depth);

// " at line L column C" for the point where `consumed` bytes of `text` have
// been read: L counts from 1, C is the number of bytes read on line L, so it
// is the 1-based column of the last byte read, and 0 right after a line break.
std::string position_suffix(std::string_view text, std::size_t consumed);

}  // namespace dovra::models
