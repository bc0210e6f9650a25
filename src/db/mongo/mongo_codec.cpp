#include "db/mongo/mongo_codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dovra::db {

namespace {

constexpr const char* kWrapperKey = "v";

// libbson's Extended JSON reader refuses text nested about 100 levels deep,
// counting a scalar at the bottom as a level too, and every value is read
// inside the one-field wrapper document: 97 levels of arrays and objects is
// what always reads. Checked before any walk over the value, each of which
// recurses.
constexpr std::size_t kMaxValueDepth = 97;

Error too_deep() { return err("Invalid BSON value: " + too_deep_text(kMaxValueDepth)); }

// The value as JSON text for libbson's reader. Integers beyond the signed
// 64-bit range are written as doubles: the reader refuses some of them and
// silently misreads others, where a double is what they mean.
void write_for_reader(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, child] : v.items()) {
        if (!first) out += ',';
        first = false;
        out += to_compact(Json(key));
        out += ':';
        write_for_reader(child, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& child : v) {
        if (!first) out += ',';
        first = false;
        write_for_reader(child, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_unsigned:
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        out += to_compact(Json(static_cast<double>(v.get<std::uint64_t>())));
        return;
      }
      break;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) {
        out += d > 0 ? R"({"$numberDouble":"Infinity"})" : R"({"$numberDouble":"-Infinity"})";
        return;
      }
      break;
    }
    default:
      break;
  }
  out += to_compact(v);
}

// Reads `value` as Extended JSON into a one-field document {"v": value}.
Result<BsonPtr> read_wrapped(const Json& value) {
  std::string text = "{\"";
  text += kWrapperKey;
  text += "\":";
  write_for_reader(value, text);
  text += '}';
  bson_error_t error;
  BsonPtr doc(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text.data()),
                                 static_cast<ssize_t>(text.size()), &error));
  if (!doc) return err(std::string("Invalid BSON value: ") + error.message);
  return doc;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Milliseconds since 1970 of the ISO text libbson writes for a date after
// the year 9999: "YYYYY-MM-DDTHH:MM:SS[.mmm]Z" with a year of five or more
// digits.
std::optional<std::int64_t> far_date_ms(std::string_view iso) {
  std::size_t i = 0;
  auto digits = [&](std::size_t n, std::int64_t& out) {
    if (iso.size() - i < n) return false;
    out = 0;
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (iso[i] < '0' || iso[i] > '9') return false;
      out = out * 10 + (iso[i] - '0');
    }
    return true;
  };
  auto sep = [&](char c) { return i < iso.size() && iso[i++] == c; };
  const std::size_t year_end = iso.find('-');
  if (year_end == std::string_view::npos || year_end < 5 || year_end > 9) return std::nullopt;
  std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  if (!digits(year_end, y) || !sep('-') || !digits(2, mo) || !sep('-') || !digits(2, d) ||
      !sep('T') || !digits(2, h) || !sep(':') || !digits(2, mi) || !sep(':') || !digits(2, sec))
    return std::nullopt;
  if (i < iso.size() && iso[i] == '.') {
    ++i;
    if (!digits(3, ms)) return std::nullopt;
  }
  if (!sep('Z') || i != iso.size() || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  const std::int64_t days =
      days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return ((days * 24 + h) * 60 + mi) * 60000 + sec * 1000 + ms;
}

// libbson writes a date after the year 9999 in the ISO form, with a longer
// year that its own reader refuses: a document holding one could never be
// sent back to be edited or deleted. Such dates take the canonical form,
// as dates before 1970 already do.
void canonical_far_dates(Json& j) {
  if (j.is_array()) {
    for (auto& child : j) canonical_far_dates(child);
    return;
  }
  if (!j.is_object()) return;
  if (j.size() == 1 && j.contains("$date") && j["$date"].is_string()) {
    if (auto ms = far_date_ms(j["$date"].get_ref<const std::string&>()))
      j["$date"] = Json{{"$numberLong", std::to_string(*ms)}};
    return;
  }
  for (auto& [key, child] : j.items()) canonical_far_dates(child);
}

// Whether libbson's text may hold such a date: a "$date" text whose year
// has five digits or more.
bool may_hold_far_date(std::string_view text) {
  constexpr std::string_view kDate = R"("$date" : ")";
  for (auto at = text.find(kDate); at != std::string_view::npos; at = text.find(kDate, at + 1)) {
    const std::size_t year = at + kDate.size();
    std::size_t n = 0;
    while (year + n < text.size() && text[year + n] >= '0' && text[year + n] <= '9') ++n;
    if (n > 4) return true;
  }
  return false;
}

Json parse_relaxed(const char* text, std::size_t length) {
  Json j = Json::parse(text, text + length, nullptr, false);
  if (may_hold_far_date({text, length})) canonical_far_dates(j);
  return j;
}

// One field as a cell: its relaxed Extended JSON, read as JSON. A field
// nested deeper than the core's bound is shown as that text instead, and one
// the writer cannot write (text that is not UTF-8) becomes null.
Json field_cell(const bson_iter_t& field) {
  BsonPtr single = new_bson();
  bson_append_value(single.get(), kWrapperKey, -1, bson_iter_value(const_cast<bson_iter_t*>(&field)));
  std::size_t length = 0;
  char* written = bson_as_relaxed_extended_json(single.get(), &length);
  if (written == nullptr) return nullptr;
  const std::string text(written, length);
  bson_free(written);
  // The wrapper document adds one level.
  if (json_text_depth(text, kMaxJsonDepth + 1) > kMaxJsonDepth + 1) {
    const std::string_view open = "{ \"v\" : ";
    if (text.size() >= open.size() + 2 && text.compare(0, open.size(), open) == 0)
      return text.substr(open.size(), text.size() - open.size() - 2);
    return text;
  }
  Json j = parse_relaxed(text.data(), text.size());
  if (j.is_object() && j.contains(kWrapperKey)) return std::move(j[kWrapperKey]);
  return nullptr;
}

}  // namespace

Result<BsonPtr> json_to_document(const Json& value) {
  if (json_depth(value, kMaxValueDepth) > kMaxValueDepth) return too_deep();
  auto wrapped = read_wrapped(value);
  if (!wrapped) return std::move(wrapped).take_error();
  bson_iter_t it;
  if (!bson_iter_init_find(&it, wrapped->get(), kWrapperKey) || !BSON_ITER_HOLDS_DOCUMENT(&it))
    return err("Expected a JSON object");
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_document(&it, &length, &data);
  return BsonPtr(bson_new_from_data(data, length));
}

Result<BsonValue> json_or_string_to_bson(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    bson_value_t s{};
    s.value_type = BSON_TYPE_UTF8;
    s.value.v_utf8.str = const_cast<char*>(text.data());
    s.value.v_utf8.len = static_cast<std::uint32_t>(text.size());
    return BsonValue(s);
  }
  if (json_depth(parsed, kMaxValueDepth) > kMaxValueDepth) return too_deep();
  auto wrapped = read_wrapped(parsed);
  if (!wrapped) return std::move(wrapped).take_error();
  bson_iter_t it;
  bson_iter_init_find(&it, wrapped->get(), kWrapperKey);
  return BsonValue(*bson_iter_value(&it));
}

Json bson_to_relaxed_json(const bson_t& doc) {
  std::size_t length = 0;
  if (char* text = bson_as_relaxed_extended_json(&doc, &length)) {
    // The document itself is one level above its fields.
    const bool shallow = json_text_depth({text, length}, kMaxJsonDepth + 1) <= kMaxJsonDepth + 1;
    Json j = shallow ? parse_relaxed(text, length) : Json();
    bson_free(text);
    if (j.is_object()) return j;
  }
  // The writer refuses a document holding text that is not UTF-8, and a
  // document may hold a field nested too deep: convert field by field.
  Json out = Json::object();
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) return out;
  while (bson_iter_next(&it)) {
    const std::string key(bson_iter_key(&it), bson_iter_key_len(&it));
    if (!out.contains(key)) out[key] = field_cell(it);
  }
  return out;
}

models::QueryResult flatten_mongo_docs(const std::vector<BsonPtr>& docs) {
  models::QueryResult result;
  std::unordered_map<std::string, std::size_t> seen;
  for (const auto& doc : docs) {
    bson_iter_t it;
    if (!bson_iter_init(&it, doc.get())) continue;
    while (bson_iter_next(&it)) {
      std::string key(bson_iter_key(&it), bson_iter_key_len(&it));
      if (seen.emplace(key, result.columns.size()).second) result.columns.push_back(std::move(key));
    }
  }
  if (auto id = seen.find("_id"); id != seen.end() && id->second != 0) {
    const std::size_t at = id->second;
    std::rotate(result.columns.begin(), result.columns.begin() + static_cast<std::ptrdiff_t>(at),
                result.columns.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    for (std::size_t i = 0; i < result.columns.size(); ++i) seen[result.columns[i]] = i;
  }

  result.rows.reserve(docs.size());
  for (const auto& doc : docs) {
    std::vector<Json> row(result.columns.size());
    Json fields = bson_to_relaxed_json(*doc);
    for (auto& [key, value] : fields.items()) {
      if (auto c = seen.find(key); c != seen.end()) row[c->second] = std::move(value);
    }
    result.rows.push_back(std::move(row));
  }
  result.row_count = docs.size();
  return result;
}

}  // namespace dovra::db
