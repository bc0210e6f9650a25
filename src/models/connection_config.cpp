#include "models/connection_config.hpp"

#include <array>
#include <utility>
#include <variant>

#include "base/c_text.hpp"
#include "models/json_tree.hpp"

namespace dovra::models {

namespace {

Json optional_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

void to_json(Json& j, const SshTunnelConfig& c) {
  j = Json::object();
  j["enabled"] = c.enabled;
  j["host"] = c.host;
  j["port"] = c.port;
  j["username"] = c.username;
  j["auth_method"] = c.auth_method;
  j["password"] = optional_text(c.password);
  j["private_key_path"] = optional_text(c.private_key_path);
  j["passphrase"] = optional_text(c.passphrase);
}

void to_json(Json& j, const ConnectionConfig& c) {
  j = Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["db_type"] = c.db_type;
  j["host"] = c.host;
  j["port"] = c.port;
  j["username"] = c.username;
  j["password"] = c.password;
  j["database"] = c.database;
  j["filename"] = optional_text(c.filename);
  j["ssh_tunnel"] = c.ssh_tunnel ? Json(*c.ssh_tunnel) : Json(nullptr);
}

std::string write_connection_configs_pretty(const std::vector<ConnectionConfig>& list) {
  Json all = Json::array();
  for (const auto& c : list) all.push_back(Json(c));
  return to_pretty(all);
}

namespace {

// One field of a record: its key, whether it may be left out, and the member
// it fills.
template <class T>
struct Field {
  using Target = std::variant<std::string T::*, std::optional<std::string> T::*, bool T::*,
                              std::uint16_t T::*, std::optional<SshTunnelConfig> T::*>;
  std::string_view key;
  bool required;  // a missing key fails; an optional field may be missing or null
  // The array form may end before this element. Only the trailing optional
  // fields may be left out of it: `filename` must stand in it, null or not.
  bool may_end_array;
  Target target;
};

template <class T, std::size_t N>
struct Shape {
  std::string_view name;    // "struct ConnectionConfig"
  std::string_view length;  // what a too short array form was expected to hold
  std::array<Field<T>, N> fields;
};

constexpr Shape<SshTunnelConfig, 8> kTunnelShape{
    "struct SshTunnelConfig",
    "struct SshTunnelConfig with 8 elements",
    {{
        {"enabled", true, false, &SshTunnelConfig::enabled},
        {"host", true, false, &SshTunnelConfig::host},
        {"port", true, false, &SshTunnelConfig::port},
        {"username", true, false, &SshTunnelConfig::username},
        {"auth_method", true, false, &SshTunnelConfig::auth_method},
        {"password", false, true, &SshTunnelConfig::password},
        {"private_key_path", false, true, &SshTunnelConfig::private_key_path},
        {"passphrase", false, true, &SshTunnelConfig::passphrase},
    }}};

constexpr Shape<ConnectionConfig, 10> kConnectionShape{
    "struct ConnectionConfig",
    "struct ConnectionConfig with 10 elements",
    {{
        {"id", true, false, &ConnectionConfig::id},
        {"name", true, false, &ConnectionConfig::name},
        {"db_type", true, false, &ConnectionConfig::db_type},
        {"host", true, false, &ConnectionConfig::host},
        {"port", true, false, &ConnectionConfig::port},
        {"username", true, false, &ConnectionConfig::username},
        {"password", true, false, &ConnectionConfig::password},
        {"database", true, false, &ConnectionConfig::database},
        {"filename", false, false, &ConnectionConfig::filename},
        {"ssh_tunnel", false, true, &ConnectionConfig::ssh_tunnel},
    }}};

// The one reader of both sources: a value the shell has already parsed, and
// the text of the connections file. They differ only in what the text adds:
// positions, repeated keys (which a parsed value has already collapsed), a
// too long array form (a syntax error of the text), and a syntax error met
// wherever the text stopped being JSON. Reading stops at the first failure
// in document order, as a streaming reader would.
class Reader {
 public:
  Reader() = default;  // the shell's parsed value
  Reader(std::string_view text, const std::string* syntax_error)
      : text_(text), from_text_(true), syntax_error_(syntax_error) {}

  Result<std::vector<ConnectionConfig>> list(const JsonNode& n) const {
    if (n.kind != JsonNode::Kind::array) return type_error(n, "a sequence");
    std::vector<ConnectionConfig> out;
    out.reserve(n.elements.size());
    for (const auto& e : n.elements) {
      auto r = record(e, kConnectionShape);
      if (!r) return std::move(r).take_error();
      out.push_back(std::move(r).value());
    }
    if (n.truncated) return syntax_error();
    return out;
  }

  template <class T, std::size_t N>
  Result<T> record(const JsonNode& n, const Shape<T, N>& shape) const {
    if (n.kind == JsonNode::Kind::object) return from_object(n, shape);
    if (n.kind == JsonNode::Kind::array) return from_array(n, shape);
    return type_error(n, shape.name);
  }

 private:
  template <class T, std::size_t N>
  Result<T> from_object(const JsonNode& n, const Shape<T, N>& shape) const {
    T out{};
    std::array<bool, N> seen{};
    for (const auto& m : n.members) {
      std::size_t f = 0;
      while (f < N && shape.fields[f].key != m.key) ++f;
      if (f == N) {
        // Unknown keys are skipped, but skipping still reads their value.
        if (m.value.kind == JsonNode::Kind::missing || m.value.truncated) return syntax_error();
        continue;
      }
      if (seen[f]) return fail(duplicate_field(m.key), after_blanks(m.key_end));
      if (m.value.kind == JsonNode::Kind::missing) return syntax_error();
      if (auto s = fill(m.value, shape.fields[f].target, out); !s) return std::move(s).take_error();
      seen[f] = true;
    }
    if (n.truncated) return syntax_error();
    for (std::size_t f = 0; f < N; ++f) {
      if (shape.fields[f].required && !seen[f]) {
        return fail(missing_field(shape.fields[f].key), n.end);
      }
    }
    return out;
  }

  template <class T, std::size_t N>
  Result<T> from_array(const JsonNode& n, const Shape<T, N>& shape) const {
    T out{};
    for (std::size_t f = 0; f < N; ++f) {
      if (f < n.elements.size()) {
        if (auto s = fill(n.elements[f], shape.fields[f].target, out); !s) {
          return std::move(s).take_error();
        }
      } else if (n.truncated) {
        return syntax_error();
      } else if (!shape.fields[f].may_end_array) {
        return fail(invalid_length(f, shape.length), n.end);
      }
    }
    if (n.elements.size() > N) {
      // The streaming reader expects the closing bracket after the last
      // field and finds the next element instead.
      if (from_text_) return fail("trailing characters", n.elements[N].start + 1);
      return err(invalid_length(n.elements.size(), "fewer elements in array"));
    }
    if (n.truncated) return syntax_error();
    return out;
  }

  template <class T>
  Status fill(const JsonNode& n, const typename Field<T>::Target& target, T& out) const {
    return std::visit([&](auto member) { return read(n, out.*member); }, target);
  }

  Status read(const JsonNode& n, std::string& out) const {
    if (!n.value.is_string()) return type_error(n, "a string");
    out = n.value.get_ref<const std::string&>();
    return ok_status();
  }

  Status read(const JsonNode& n, std::optional<std::string>& out) const {
    if (n.value.is_null()) {
      out.reset();
      return ok_status();
    }
    std::string s;
    if (auto r = read(n, s); !r) return r;
    out = std::move(s);
    return ok_status();
  }

  Status read(const JsonNode& n, bool& out) const {
    if (!n.value.is_boolean()) return type_error(n, "a boolean");
    out = n.value.get<bool>();
    return ok_status();
  }

  // Only a JSON integer is a port: 5432.0 and "5432" are refused as the
  // wrong type, not converted.
  Status read(const JsonNode& n, std::uint16_t& out) const {
    if (!n.value.is_number_integer()) return type_error(n, "u16");
    bool fits = n.value.is_number_unsigned()
                    ? n.value.get<std::uint64_t>() <= 65535
                    : n.value.get<std::int64_t>() >= 0 && n.value.get<std::int64_t>() <= 65535;
    if (!fits) return fail(invalid_value(n.value, "u16"), n.end);
    out = static_cast<std::uint16_t>(n.value.get<std::int64_t>());
    return ok_status();
  }

  Status read(const JsonNode& n, std::optional<SshTunnelConfig>& out) const {
    if (n.value.is_null()) {
      out.reset();
      return ok_status();
    }
    auto r = record(n, kTunnelShape);
    if (!r) return std::move(r).take_error();
    out = std::move(r).value();
    return ok_status();
  }

  Error fail(std::string text, std::size_t consumed) const {
    if (from_text_) text += position_suffix(text_, consumed);
    return err(std::move(text));
  }

  // A scalar is refused once it has been read whole, a container as soon as
  // its opening bracket is seen.
  Error type_error(const JsonNode& n, std::string_view expected) const {
    return fail(invalid_type(n.value, expected),
                n.kind == JsonNode::Kind::scalar ? n.end : n.start);
  }

  Error syntax_error() const {
    return err(syntax_error_ ? *syntax_error_ : std::string("unexpected end of input"));
  }

  std::size_t after_blanks(std::size_t i) const {
    while (i < text_.size() &&
           (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) {
      ++i;
    }
    return i;
  }

  std::string_view text_;
  bool from_text_ = false;
  const std::string* syntax_error_ = nullptr;
};

// How deep the readers look: a list holds records, a record holds a tunnel,
// a tunnel holds scalars. Anything deeper is only ever described.
constexpr std::size_t kRecordDepth = 2;
constexpr std::size_t kListDepth = 3;

}  // namespace

Result<ConnectionConfig> read_connection_config(const Json& value) {
  return Reader().record(json_tree_from(value, kRecordDepth), kConnectionShape);
}

Result<std::vector<ConnectionConfig>> read_connection_configs(const Json& value) {
  return Reader().list(json_tree_from(value, kListDepth));
}

Result<std::vector<ConnectionConfig>> parse_connection_configs(std::string_view text) {
  JsonTree tree = parse_json_tree(text, kListDepth);
  const std::string* syntax = tree.syntax_error ? &*tree.syntax_error : nullptr;
  if (!tree.root) return err(syntax ? *syntax : std::string("unexpected end of input"));
  auto list = Reader(text, syntax).list(*tree.root);
  if (!list) return list;
  // Only blanks may follow the list.
  if (syntax) return err(*syntax);
  return list;
}

std::vector<ConnectionConfig> readable_connection_configs(std::string_view text) {
  JsonTree tree = parse_json_tree(text, kListDepth);
  std::vector<ConnectionConfig> out;
  if (!tree.root || tree.root->kind != JsonNode::Kind::array) return out;
  const std::string* syntax = tree.syntax_error ? &*tree.syntax_error : nullptr;
  Reader reader(text, syntax);
  // Each element on its own: one the text never finished, or one that breaks
  // the record rules, costs only itself.
  for (const auto& e : tree.root->elements) {
    auto r = reader.record(e, kConnectionShape);
    if (r) out.push_back(std::move(r).value());
  }
  return out;
}

Status refuse_nul_settings(const ConnectionConfig& c) {
  auto opt = [](const std::optional<std::string>& o) {
    return o ? std::string_view(*o) : std::string_view();
  };
  // The MongoDB client's own check names the credentials together.
  const bool own_check = c.db_type == "mongodb";
  const std::pair<std::string_view, std::string_view> fields[] = {
      {c.host, "host"},
      {own_check ? std::string_view() : std::string_view(c.username), "user name"},
      {own_check ? std::string_view() : std::string_view(c.password), "password"},
      {opt(c.filename), "file path"},
  };
  for (const auto& [text, what] : fields)
    if (auto s = refuse_nul(text, what); !s) return s;
  if (!c.ssh_tunnel) return ok_status();
  const SshTunnelConfig& t = *c.ssh_tunnel;
  const std::pair<std::string_view, std::string_view> tunnel[] = {
      {t.host, "SSH host"},
      {t.username, "SSH user name"},
      {opt(t.password), "SSH password"},
      {opt(t.private_key_path), "private key path"},
      {opt(t.passphrase), "passphrase"},
  };
  for (const auto& [text, what] : tunnel)
    if (auto s = refuse_nul(text, what); !s) return s;
  return ok_status();
}

}  // namespace dovra::models
