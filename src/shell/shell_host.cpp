#include "shell/shell_host.hpp"

#include "shell/origin.hpp"

namespace dovra::shell {

ShellHost::ShellHost(std::optional<std::filesystem::path> data_dir_override)
    : data_dir_override_(std::move(data_dir_override)) {}

ShellHost::~ShellHost() = default;

Result<std::filesystem::path> ShellHost::app_data_dir() {
  if (data_dir_override_) return *data_dir_override_;
  return default_app_data_dir();
}

void ShellHost::attach(WebKitWebView* view) {
  view_ = view;
}

void ShellHost::emit(const std::string& event, const Json& payload) {
  queue(event, payload, false);
}

bool ShellHost::emit_droppable(const std::string& event, const Json& payload) {
  return queue(event, payload, true);
}

bool ShellHost::queue(const std::string& event, const Json& payload, bool droppable) {
  // Both parts are JSON, which is valid JavaScript; the page's client
  // defines window.__dovra before the first event can arrive.
  std::string call = "window.__dovra?.emit(";
  call += to_compact(Json(event));
  call += ',';
  call += to_compact(payload);
  call += ");\n";
  switch (pending_.push(std::move(call), droppable)) {
    case EventQueue::Pushed::Dropped:
      return false;
    case EventQueue::Pushed::Queued:
      return true;
    case EventQueue::Pushed::Scheduled:
      g_idle_add(&ShellHost::flush_cb, this);
      return true;
  }
  return true;
}

gboolean ShellHost::flush_cb(gpointer self) {
  return static_cast<ShellHost*>(self)->flush() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// One evaluation per batch, so that a flood of messages leaves the page time
// to draw between batches.
bool ShellHost::flush() {
  auto batch = pending_.take_batch();
  if (batch.events > 0 && view_ != nullptr && is_app_uri(webkit_web_view_get_uri(view_))) {
    webkit_web_view_evaluate_javascript(view_, batch.text.data(),
                                        static_cast<gssize>(batch.text.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  return batch.more;
}

}  // namespace dovra::shell
