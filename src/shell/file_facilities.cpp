#include "shell/file_facilities.hpp"

#include <optional>
#include <string>

#include <glib.h>

namespace dovra::shell {

namespace {

// GLib's decoder skips what is not base64; a damaged text must not become a
// silently different file.
std::optional<std::string> decode_base64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool pad_ok = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || pad_ok)) return std::nullopt;
  }
  gsize size = 0;
  guchar* raw = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(raw), size);
  g_free(raw);
  return out;
}

}  // namespace

void add_file_facilities(Facilities& facilities, const PickedFiles& picked) {
  facilities.add("plugin:fs|read_text_file", [&picked](FacilityCall& call) {
    std::string error;
    const std::string* path = text_arg(call, "path", error);
    if (path == nullptr) return void(call.responder->reject(error));
    auto text = picked.read_text(*path);
    if (!text) return void(call.responder->reject(text.error()));
    call.responder->resolve(to_compact(Json(*text)));
  });

  facilities.add("plugin:fs|write_text_file", [&picked](FacilityCall& call) {
    std::string error;
    const std::string* path = text_arg(call, "path", error);
    const std::string* contents = path ? text_arg(call, "contents", error) : nullptr;
    if (contents == nullptr) return void(call.responder->reject(error));
    auto done = picked.write(*path, *contents);
    if (!done) return void(call.responder->reject(done.error()));
    call.responder->resolve("null");
  });

  facilities.add("plugin:fs|write_file", [&picked](FacilityCall& call) {
    std::string error;
    const std::string* path = text_arg(call, "path", error);
    if (path == nullptr) return void(call.responder->reject(error));
    const std::string* data = text_arg(call, "data", error);
    if (data == nullptr) return void(call.responder->reject(error));
    auto bytes = decode_base64(*data);
    if (!bytes) return void(call.responder->reject(call.name + ": data is not base64"));
    auto done = picked.write(*path, *bytes);
    if (!done) return void(call.responder->reject(done.error()));
    call.responder->resolve("null");
  });
}

}  // namespace dovra::shell
