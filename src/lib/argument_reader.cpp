/*
 * Turns a call's JSON payload into typed values, or into one error text. read_args walks the
 * command's specs in order, finds each key in the object and passes it to read_arg_value, which
 * settles an absent key itself and leaves a present one to convert. convert picks the reader for
 * the declared type; its failure comes back unchanged until read_args wraps it with key and
 * command. Handlers then use the getters of Args, which rely on the declared type having fixed the
 * variant's alternative.
 */
#include "lib/argument_reader.hpp"

#include <cstdlib>
#include <limits>

namespace dovra {

namespace {

// A getter must match the type its key was declared with: integer() on a Byte key does not widen,
// std::get throws std::bad_variant_access instead.
template <class T>
const T& as(const ArgValue& v) {
  return std::get<T>(v);
}

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::int64_t> read_integer(const Json& v) {
  // is_number_integer() is true for unsigned numbers too, so they are excluded here; otherwise
  // 9223372036854775808 would skip the range check below and come out negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return err(invalid_value(v, "i64"));
    return static_cast<std::int64_t>(u);
  }
  return err(invalid_type(v, "i64"));
}

Result<std::uint8_t> read_byte(const Json& v) {
  // -1 and 256 have the right type but a wrong value and give invalid_value; 1.0 and "1" fall
  // through to invalid_type.
  if (v.is_number_unsigned() || v.is_number_integer()) {
    bool neg = v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (neg || v.get<std::uint64_t>() > 255) return err(invalid_value(v, "u8"));
    return static_cast<std::uint8_t>(v.get<std::uint64_t>());
  }
  return err(invalid_type(v, "u8"));
}

Result<ArgValue> convert(ArgType type, const Json& v) {
  switch (type) {
    case ArgType::Text: {
      auto r = read_text(v);
      if (!r) return std::move(r).take_error();
      return ArgValue(std::move(r).value());
    }
    case ArgType::Integer: {
      auto r = read_integer(v);
      if (!r) return std::move(r).take_error();
      return ArgValue(*r);
    }
    case ArgType::Byte: {
      auto r = read_byte(v);
      if (!r) return std::move(r).take_error();
      return ArgValue(*r);
    }
    case ArgType::Boolean:
      if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
      return ArgValue(v.get<bool>());
    case ArgType::TextList: {
      if (!v.is_array()) return err(invalid_type(v, "a sequence"));
      std::vector<std::string> out;
      out.reserve(v.size());
      // The first element that is not a string fails the whole list, and the error does not say
      // where it stood. An empty array gives an empty list.
      for (const auto& e : v) {
        auto r = read_text(e);
        if (!r) return std::move(r).take_error();
        out.push_back(std::move(r).value());
      }
      return ArgValue(std::move(out));
    }
    case ArgType::OptionalText: {
      // Null gives the same empty optional as an absent key. A present string is wrapped in an
      // optional explicitly, or it would land in the variant's plain string alternative.
      if (v.is_null()) return ArgValue(std::optional<std::string>());
      auto r = read_text(v);
      if (!r) return std::move(r).take_error();
      return ArgValue(std::optional<std::string>(std::move(r).value()));
    }
    case ArgType::Config: {
      auto r = models::read_connection_config(v);
      if (!r) return std::move(r).take_error();
      return ArgValue(std::move(r).value());
    }
    case ArgType::ConfigList: {
      auto r = models::read_connection_configs(v);
      if (!r) return std::move(r).take_error();
      return ArgValue(std::move(r).value());
    }
  }
  return err("unknown argument type");
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(why);
  return s;
}

const ArgValue& Args::at(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  // A handler asked for a key its table entry does not read: a programming
  // error that no page input can cause.
  std::abort();
}

const std::string& Args::text(std::string_view key) const { return as<std::string>(at(key)); }
std::int64_t Args::integer(std::string_view key) const { return as<std::int64_t>(at(key)); }
std::uint8_t Args::byte(std::string_view key) const { return as<std::uint8_t>(at(key)); }
bool Args::boolean(std::string_view key) const { return as<bool>(at(key)); }
const std::vector<std::string>& Args::text_list(std::string_view key) const {
  return as<std::vector<std::string>>(at(key));
}
const std::optional<std::string>& Args::optional_text(std::string_view key) const {
  return as<std::optional<std::string>>(at(key));
}
const models::ConnectionConfig& Args::config(std::string_view key) const {
  return as<models::ConnectionConfig>(at(key));
}
const std::vector<models::ConnectionConfig>& Args::config_list(std::string_view key) const {
  return as<std::vector<models::ConnectionConfig>>(at(key));
}

Result<ArgValue> read_arg_value(std::string_view command, const ArgSpec& spec, const Json* value) {
  // A null pointer means the key is absent. A JSON null is a present value and goes to convert,
  // where a Text key answers "invalid type: null, expected a string".
  if (value == nullptr) {
    if (spec.type == ArgType::OptionalText) return ArgValue(std::optional<std::string>());
    std::string s = "command ";
    s.append(command).append(" missing required key ").append(spec.key);
    return err(std::move(s));
  }
  return convert(spec.type, *value);
}

Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs,
                       const std::variant<Json, BytesPayload>& payload) {
  Args args;
  const Json* object = std::get_if<Json>(&payload);
  for (const auto& spec : specs) {
    // Checked per key, so a command that takes no arguments accepts a bytes payload.
    if (object == nullptr) {
      std::string why = "command ";
      why.append(command)
          .append(" expected a value for key ")
          .append(spec.key)
          .append(" but the IPC call used a bytes payload");
      return err(invalid_args(spec.key, command, why));
    }
    const Json* value = nullptr;
    // A JSON payload that is not an object leaves every key absent: optional texts come out empty,
    // and the first key of another type fails as missing.
    if (object->is_object()) {
      auto it = object->find(std::string(spec.key));
      if (it != object->end()) value = &*it;
    }
    auto r = read_arg_value(command, spec, value);
    if (!r) return err(invalid_args(spec.key, command, r.error()));
    // Args stores the key as a view, so the text behind the spec must outlive it.
    args.add(spec.key, std::move(r).value());
  }
  return args;
}

}  // namespace dovra
