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

void add_file_facilities(Facilities& facilities, const PickedFiles& picked, TaskPool& tasks) {
  facilities.add("plugin:fs|read_text_file", [&picked, &tasks](FacilityCall& call) {
    std::string error;
    const std::string* path = text_arg(call, "path", error);
    if (path == nullptr) return void(call.responder->reject(error));
    tasks.spawn([&picked, path = *path, page = call.page_generation, responder = call.responder] {
      auto text = picked.read_text(path, page);
      if (!text) return void(responder->reject(text.error()));
      responder->resolve(to_compact(Json(*text)));
    });
  });

  facilities.add("plugin:fs|write_text_file", [&picked, &tasks](FacilityCall& call) {
    std::string error;
    const std::string* path = text_arg(call, "path", error);
    const std::string* contents = path ? text_arg(call, "contents", error) : nullptr;
    if (contents == nullptr) return void(call.responder->reject(error));
    auto s = call.args.find("secret");
    bool secret = s != call.args.end() && s->is_boolean() && s->get<bool>();
    tasks.spawn([&picked, path = *path, contents = std::move(*call.args.find("contents")),
                 page = call.page_generation, secret, responder = call.responder] {
      auto done = picked.write(path, contents.get_ref<const std::string&>(), page, secret);
      if (!done) return void(responder->reject(done.error()));
      responder->resolve("null");
    });
  });

  facilities.add("plugin:fs|write_file", [&picked, &tasks](FacilityCall& call) {
    std::string error;
    const std::string* path = text_arg(call, "path", error);
    if (path == nullptr) return void(call.responder->reject(error));
    const std::string* data = text_arg(call, "data", error);
    if (data == nullptr) return void(call.responder->reject(error));
    tasks.spawn([&picked, path = *path, data = std::move(*call.args.find("data")),
                 page = call.page_generation, name = call.name, responder = call.responder] {
      auto bytes = decode_base64(data.get_ref<const std::string&>());
      if (!bytes) return void(responder->reject(name + ": data is not base64"));
      auto done = picked.write(path, *bytes, page);
      if (!done) return void(responder->reject(done.error()));
      responder->resolve("null");
    });
  });
}

}  // namespace dovra::shell
