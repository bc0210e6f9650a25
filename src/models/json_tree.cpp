#include "models/json_tree.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace dovra::models {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Hands the text to the JSON reader byte by byte and keeps count of how many
// bytes it has taken, which is the only way to learn where a SAX event stands.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, const char* begin, std::size_t* consumed)
      : at_(at), begin_(begin), consumed_(consumed) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char* begin_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

// The reader's own words, without its "[json.exception.parse_error.101]
// parse error at line 1, column 1: " lead-in (the position is added in the
// same form as for every other failure of the file), and without the
// "; last read: '...'" quote of the text: the file may still hold a password
// in the clear, and an error text must never carry it to the page.
std::string description_of(const Json::exception& e, const std::string& last_read) {
  std::string_view s = e.what();
  if (s.starts_with("[json.exception.")) {
    auto p = s.find("] ");
    if (p != std::string_view::npos) s.remove_prefix(p + 2);
  }
  if (s.starts_with("parse error")) {
    auto p = s.find(": ");
    if (p != std::string_view::npos) s.remove_prefix(p + 2);
  }
  std::string out(s);
  const std::string quote = "; last read: '" + last_read + "'";
  if (auto p = out.find(quote); p != std::string::npos) out.erase(p, quote.size());
  return out;
}

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const std::size_t& consumed, std::size_t keep_depth)
      : text_(text), consumed_(consumed), keep_depth_(keep_depth) {}

  bool null() { return scalar(Json(nullptr), consumed_); }
  bool boolean(bool b) { return scalar(Json(b), consumed_); }
  bool number_integer(std::int64_t v) { return scalar(Json(v), number_end()); }
  bool number_unsigned(std::uint64_t v) { return scalar(Json(v), number_end()); }
  bool number_float(double v, const std::string&) { return scalar(Json(v), number_end()); }
  bool string(std::string& s) { return scalar(Json(std::move(s)), consumed_); }
  bool binary(Json::binary_t&) { return true; }  // text never holds one

  bool start_object(std::size_t) { return open(JsonNode::Kind::object, Json::object()); }
  bool start_array(std::size_t) { return open(JsonNode::Kind::array, Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (opaque_ > 0) return true;
    open_.back()->members.push_back(JsonMember{std::move(k), consumed_, JsonNode{}});
    mark_ = consumed_;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_read, const Json::exception& e) {
    for (JsonNode* n : open_) n->truncated = true;
    tree_.syntax_error =
        description_of(e, last_read) + position_suffix(text_, std::min(position, text_.size()));
    return false;
  }

  JsonTree take() { return std::move(tree_); }

 private:
  // Between the end of the last token that made an event and the next value
  // there are only blanks and at most one separator.
  std::size_t value_start() const {
    std::size_t i = mark_;
    while (i < text_.size() && (is_blank(text_[i]) || text_[i] == ',' || text_[i] == ':')) ++i;
    return i;
  }

  // The reader looks one byte past a number before it reports it, so the
  // count of bytes taken does not tell where the number ends.
  std::size_t number_end() const {
    std::size_t i = value_start();
    auto digits = [&] {
      while (i < text_.size() && is_digit(text_[i])) ++i;
    };
    if (i < text_.size() && text_[i] == '-') ++i;
    if (i < text_.size() && text_[i] == '0') {
      ++i;
    } else {
      digits();
    }
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      digits();
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      digits();
    }
    return i;
  }

  bool scalar(Json value, std::size_t end) {
    if (opaque_ > 0) return true;
    JsonNode n;
    n.kind = JsonNode::Kind::scalar;
    n.value = std::move(value);
    n.start = value_start();
    n.end = end;
    place(std::move(n));
    mark_ = end;
    return true;
  }

  bool open(JsonNode::Kind kind, Json empty) {
    if (opaque_ > 0) {
      ++opaque_;
      return true;
    }
    JsonNode n;
    n.kind = kind;
    n.value = std::move(empty);
    n.start = consumed_ - 1;
    open_.push_back(place(std::move(n)));
    mark_ = consumed_;
    if (open_.size() > keep_depth_) opaque_ = 1;
    return true;
  }

  bool close() {
    if (opaque_ > 1) {
      --opaque_;
      return true;
    }
    opaque_ = 0;
    open_.back()->end = consumed_;
    open_.pop_back();
    mark_ = consumed_;
    return true;
  }

  // The returned node stays in place while it is open: its parent only grows
  // when the parent is the innermost open container again.
  JsonNode* place(JsonNode n) {
    if (open_.empty()) {
      tree_.root = std::move(n);
      return &*tree_.root;
    }
    JsonNode* parent = open_.back();
    if (parent->kind == JsonNode::Kind::array) {
      parent->elements.push_back(std::move(n));
      return &parent->elements.back();
    }
    return &(parent->members.back().value = std::move(n));
  }

  std::string_view text_;
  const std::size_t& consumed_;
  std::size_t keep_depth_;
  JsonTree tree_;
  std::vector<JsonNode*> open_;
  // Nesting inside the outermost container that keeps no children (which
  // counts as 1); 0 outside of one.
  std::size_t opaque_ = 0;
  std::size_t mark_ = 0;
};

JsonNode from_json(const Json& value, std::size_t keep_depth, std::size_t depth) {
  JsonNode n;
  if (value.is_array()) {
    n.kind = JsonNode::Kind::array;
    n.value = Json::array();
    if (depth < keep_depth) {
      n.elements.reserve(value.size());
      for (const auto& e : value) n.elements.push_back(from_json(e, keep_depth, depth + 1));
    }
  } else if (value.is_object()) {
    n.kind = JsonNode::Kind::object;
    n.value = Json::object();
    if (depth < keep_depth) {
      n.members.reserve(value.size());
      for (const auto& [k, v] : value.items()) {
        n.members.push_back(JsonMember{k, 0, from_json(v, keep_depth, depth + 1)});
      }
    }
  } else {
    n.kind = JsonNode::Kind::scalar;
    n.value = value;
  }
  return n;
}

}  // namespace

JsonTree parse_json_tree(std::string_view text, std::size_t keep_depth) {
  std::size_t consumed = 0;
  TreeBuilder builder(text, consumed, keep_depth);
  const char* begin = text.data();
  Json::sax_parse(CountingIterator(begin, begin, &consumed),
                  CountingIterator(begin + text.size(), begin, &consumed), &builder);
  return builder.take();
}

JsonNode json_tree_from(const Json& value, std::size_t keep_depth) {
  return from_json(value, keep_depth, 0);
}

std::string position_suffix(std::string_view text, std::size_t consumed) {
  std::string_view before = text.substr(0, consumed);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  auto line = 1 + std::count(before.begin(), before.begin() + line_start, '\n');
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

}  // namespace dovra::models
