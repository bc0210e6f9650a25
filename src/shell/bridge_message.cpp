// Why the page's JSON is read by hand here rather than by the JSON library:
// - Depth. The library builds any depth it is given, and everything that
//   walks the arguments later (copying or writing a value, the record
//   readers, BSON) recurses. Here nesting beyond kMaxArgumentDepth is
//   stepped over on the heap and named by its key, so the call is refused
//   with the argument reader's text instead of reaching them.
// - Time. The library's ordered objects insert by linear search, so an
//   argument object of n keys costs n^2; the members here are indexed by hash
//   once there are many, and the whole reading stays linear in the text.
// - Texts the page can send but the library refuses outright (a lone
//   surrogate in a JavaScript string) must name the argument that holds
//   them, and the command name must still be read when it comes last.
// fuzz/fuzz_bridge_message.cpp holds it to the JSON library's grammar.
#include "shell/bridge_message.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glib.h>

namespace dovra::shell {

namespace {

enum class Fault { None, Malformed, TooDeep, OutOfRange };

// A recursive-descent reader of one JSON text. Recursion is bounded by
// kMaxArgumentDepth; a value nested deeper is stepped over without
// recursion, so no input can exhaust the stack.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  void blank() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool eat(char c) {
    blank();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char peek() {
    blank();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }
  bool at_end() {
    blank();
    return pos_ == s_.size();
  }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }

  // `level` is the nesting level a container read here would have.
  Fault value(int level, Json& out) {
    switch (peek()) {
      case '{':
        return object(level, out);
      case '[':
        return array(level, out);
      case '"': {
        std::string text;
        if (!string(text)) return Fault::Malformed;
        out = std::move(text);
        return Fault::None;
      }
      case 't':
        return literal("true", out, Json(true));
      case 'f':
        return literal("false", out, Json(false));
      case 'n':
        return literal("null", out, Json(nullptr));
      default:
        return number(out);
    }
  }

  // Reads a string token into UTF-8. Lone surrogates become U+FFFD and are
  // remembered (the first one) for the caller.
  bool string(std::string& out) {
    if (!eat('"')) return false;
    while (pos_ < s_.size()) {
      // Copy the plain run at once.
      std::size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' &&
             static_cast<unsigned char>(s_[pos_]) >= 0x20)
        ++pos_;
      out.append(s_.data() + start, pos_ - start);
      if (pos_ == s_.size()) return false;
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') return false;  // a raw control character
      if (pos_ == s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t u = 0;
          if (!hex4(u)) return false;
          if (u >= 0xD800 && u <= 0xDBFF && pos_ + 6 <= s_.size() && s_[pos_] == '\\' &&
              s_[pos_ + 1] == 'u') {
            std::size_t back = pos_;
            pos_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            pos_ = back;  // the next escape is read on its own
          }
          if (u >= 0xD800 && u <= 0xDFFF) {
            if (lone_surrogate_ == 0) lone_surrogate_ = u;
            u = 0xFFFD;
          }
          append_utf8(out, u);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::uint32_t take_lone_surrogate() { return std::exchange(lone_surrogate_, 0); }

  // Steps over one value without building it and without recursion,
  // holding it to the same grammar as value() does: the containers still
  // open are kept on the heap, so any depth costs memory, never stack.
  bool skip() {
    std::vector<char> open;
    for (;;) {
      char c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        char close = c == '{' ? '}' : ']';
        if (!eat(close)) {
          open.push_back(close);
          if (close == '}' && !member_key()) return false;
          continue;
        }
      } else if (c == '"') {
        std::string ignored;
        if (!string(ignored)) return false;
      } else {
        Json ignored;
        if (value(1, ignored) == Fault::Malformed) return false;
      }
      // One value done: close what ends here, or go on to the next member.
      for (;;) {
        if (open.empty()) {
          take_lone_surrogate();
          return true;
        }
        if (eat(',')) {
          if (open.back() == '}' && !member_key()) return false;
          break;
        }
        if (!eat(open.back())) return false;
        open.pop_back();
      }
    }
  }

 private:
  bool member_key() {
    std::string ignored;
    return string(ignored) && eat(':');
  }

  Fault literal(std::string_view word, Json& out, Json v) {
    if (s_.substr(pos_, word.size()) != word) return Fault::Malformed;
    pos_ += word.size();
    out = std::move(v);
    return Fault::None;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  Fault number(Json& out) {
    std::size_t start = pos_;
    bool negative = pos_ < s_.size() && s_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == s_.size() || !digit(s_[pos_])) return Fault::Malformed;
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
    }
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (pos_ == s_.size() || !digit(s_[pos_])) return Fault::Malformed;
      while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ == s_.size() || !digit(s_[pos_])) return Fault::Malformed;
      while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (integral) {
      // As the JSON library reads them: negative integers as signed, others
      // as unsigned, and beyond 64 bits as floating point.
      if (negative) {
        std::int64_t i = 0;
        if (std::from_chars(first, last, i).ec == std::errc()) {
          out = i;
          return Fault::None;
        }
      } else {
        std::uint64_t u = 0;
        if (std::from_chars(first, last, u).ec == std::errc()) {
          out = u;
          return Fault::None;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) return Fault::OutOfRange;
    if (r.ec != std::errc() || r.ptr != last) return Fault::Malformed;
    out = d;
    return Fault::None;
  }

  Fault array(int level, Json& out) {
    if (level > kMaxArgumentDepth) return Fault::TooDeep;
    ++pos_;
    out = Json::array();
    if (eat(']')) return Fault::None;
    do {
      Json element;
      if (Fault f = value(level + 1, element); f != Fault::None) return f;
      out.get_ref<Json::array_t&>().push_back(std::move(element));
    } while (eat(','));
    return eat(']') ? Fault::None : Fault::Malformed;
  }

  Fault object(int level, Json& out) {
    if (level > kMaxArgumentDepth) return Fault::TooDeep;
    ++pos_;
    Members members;
    if (!eat('}')) {
      do {
        std::string key;
        if (!string(key) || !eat(':')) return Fault::Malformed;
        Json v;
        if (Fault f = value(level + 1, v); f != Fault::None) return f;
        members.put(std::move(key), std::move(v));
      } while (eat(','));
      if (!eat('}')) return Fault::Malformed;
    }
    out = members.take();
    return Fault::None;
  }

 public:
  // An object's members in the order of their first appearance; a repeated
  // key keeps its first place and takes the last value, as JSON.parse does.
  // Looked up by hash once there are many, so a 50,000-key object stays
  // linear (the ordered object's own insert searches linearly).
  class Members {
   public:
    void put(std::string key, Json v) {
      if (auto i = find(key)) {
        list_[*i].second = std::move(v);
        return;
      }
      if (!index_.empty() || list_.size() >= kLinearLimit) {
        if (index_.empty())
          for (std::size_t i = 0; i < list_.size(); ++i) index_.emplace(list_[i].first, i);
        index_.emplace(key, list_.size());
      }
      list_.emplace_back(std::move(key), std::move(v));
    }
    Json take() {
      Json out = Json::object();
      auto& container = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      container.reserve(list_.size());
      for (auto& [k, v] : list_) container.emplace_back(std::move(k), std::move(v));
      return out;
    }

   private:
    static constexpr std::size_t kLinearLimit = 16;
    std::optional<std::size_t> find(const std::string& key) const {
      if (index_.empty()) {
        for (std::size_t i = 0; i < list_.size(); ++i)
          if (list_[i].first == key) return i;
        return std::nullopt;
      }
      auto it = index_.find(key);
      if (it == index_.end()) return std::nullopt;
      return it->second;
    }
    std::vector<std::pair<std::string, Json>> list_;
    std::unordered_map<std::string, std::size_t> index_;
  };

 private:
  bool hex4(std::uint32_t& u) {
    if (pos_ + 4 > s_.size()) return false;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      u <<= 4;
      if (c >= '0' && c <= '9') {
        u |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        u |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        u |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t u) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::uint32_t lone_surrogate_ = 0;
};

std::string lone_surrogate_why(std::uint32_t unit) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "text holds a lone surrogate \\u%04X, which is not Unicode", unit);
  return buf;
}

std::string fault_why(Fault f) {
  if (f == Fault::TooDeep)
    return "nested deeper than " + std::to_string(kMaxArgumentDepth) + " levels";
  return "a number beyond the range of a 64-bit float";
}

// The argument object, level 1. Faults that concern one argument are
// remembered by key and the reading goes on, so that the command name
// (which may follow) is still known.
bool read_args(Reader& r, BridgeMessage& m) {
  if (r.peek() != '{') return false;
  r.eat('{');
  Reader::Members members;
  auto note = [&m](const std::string& key, std::string why) {
    if (m.bad_key) return;
    m.bad_key = key;
    m.bad_why = std::move(why);
  };
  if (!r.eat('}')) {
    do {
      std::string key;
      if (!r.string(key) || !r.eat(':')) return false;
      if (std::uint32_t u = r.take_lone_surrogate()) note(key, lone_surrogate_why(u));
      std::size_t start = r.pos();
      Json v;
      Fault f = r.value(2, v);
      if (f == Fault::Malformed) return false;
      if (f != Fault::None) {
        note(key, fault_why(f));
        r.seek(start);
        if (!r.skip()) return false;
        v = nullptr;
      }
      if (std::uint32_t u = r.take_lone_surrogate()) note(key, lone_surrogate_why(u));
      members.put(std::move(key), std::move(v));
    } while (r.eat(','));
    if (!r.eat('}')) return false;
  }
  m.args = members.take();
  return true;
}

// An argument value that is not an object (an array, a number, a text,
// null). The argument reader looks nothing up in such a value: every payload
// key reads as missing, and a command without payload keys ignores it. So
// only its kind is handed on; the value itself is stepped over (checked
// well-formed, without recursion, however deep).
bool read_other_args(Reader& r, BridgeMessage& m) {
  std::size_t start = r.pos();
  if (r.peek() == '[') {
    if (!r.skip()) return false;
    m.args = Json::array();
    return true;
  }
  Json v;
  Fault f = r.value(1, v);
  if (f == Fault::Malformed) return false;
  if (f != Fault::None) {
    r.seek(start);
    if (!r.skip()) return false;
    v = 0.0;  // a number beyond any range is still a number
  }
  r.take_lone_surrogate();
  m.args = std::move(v);
  return true;
}

}  // namespace

std::optional<std::string> take_call_bytes(std::string& text) {
  std::size_t nul = text.find('\0');
  if (nul == std::string::npos) return std::nullopt;
  // The bytes keep the body's own storage: a file's worth is moved down in
  // place, never copied.
  std::string bytes = std::move(text);
  text = bytes.substr(0, nul);
  bytes.erase(0, nul + 1);
  return bytes;
}

std::optional<BridgeMessage> read_bridge_message(std::string_view text) {
  // The page's text is UTF-8; anything else is not a message of the page.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::nullopt;
  Reader r(text);
  BridgeMessage m;
  m.args = Json::object();
  bool has_cmd = false;
  if (!r.eat('{')) return std::nullopt;
  if (!r.eat('}')) {
    do {
      std::string key;
      if (!r.string(key) || !r.eat(':')) return std::nullopt;
      r.take_lone_surrogate();
      if (key == "cmd") {
        if (r.peek() != '"') return std::nullopt;
        m.cmd.clear();
        if (!r.string(m.cmd)) return std::nullopt;
        r.take_lone_surrogate();  // already U+FFFD, which matches no name
        has_cmd = true;
      } else if (key == "args") {
        if (r.peek() == '{') {
          if (!read_args(r, m)) return std::nullopt;
        } else if (!read_other_args(r, m)) {
          return std::nullopt;
        }
      } else if (!r.skip()) {
        return std::nullopt;
      }
    } while (r.eat(','));
    if (!r.eat('}')) return std::nullopt;
  }
  if (!has_cmd || !r.at_end()) return std::nullopt;
  return m;
}

}  // namespace dovra::shell
