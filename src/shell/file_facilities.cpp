#include "shell/file_facilities.hpp"

#include <cstddef>
#include <string>

#include "shell/ipc_bridge.hpp"

namespace dovra::shell {

// A write's bytes travel as they are after the call's text, so every write
// the file limit allows fits in a call, whatever the bytes are.
static_assert(kMaxCallBody >= kMaxFileWrite + (std::size_t{1} << 20),
              "a call must hold the largest write and its arguments");

namespace {

// "plugin:fs|write_text_file" (the text as UTF-8) and "plugin:fs|write_file"
// take their contents the same way: the bytes after the call's text.
FacilityHandler write_handler(const PickedFiles& picked, TaskPool& tasks) {
  return [&picked, &tasks](FacilityCall& call) {
    std::string error;
    const std::string* path = text_arg(call, "path", error);
    if (path == nullptr) return void(call.responder->reject(error));
    if (!call.bytes) return void(call.responder->reject(call.name + " needs the file's bytes"));
    auto s = call.args.find("secret");
    bool secret = s != call.args.end() && s->is_boolean() && s->get<bool>();
    tasks.spawn([&picked, path = *path, bytes = std::move(*call.bytes), page = call.page_generation,
                 secret, responder = call.responder] {
      auto done = picked.write(path, bytes, page, secret);
      if (!done) return void(responder->reject(done.error()));
      responder->resolve("null");
    });
  };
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

  facilities.add("plugin:fs|write_text_file", write_handler(picked, tasks));
  facilities.add("plugin:fs|write_file", write_handler(picked, tasks));
}

}  // namespace dovra::shell
