#include "shell/shell_host.hpp"

#include "shell/origin.hpp"

namespace dovra::shell {

namespace {

// One evaluation carries at most this many events, so that a flood of
// messages leaves the page time to draw between batches.
constexpr std::size_t kBatch = 256;

}  // namespace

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
  // Both parts are JSON, which is valid JavaScript; the page's client
  // defines window.__dovra before the first event can arrive.
  std::string call = "window.__dovra?.emit(";
  call += to_compact(Json(event));
  call += ',';
  call += to_compact(payload);
  call += ");\n";
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(call));
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    g_idle_add(&ShellHost::flush_cb, this);
  }
}

gboolean ShellHost::flush_cb(gpointer self) {
  return static_cast<ShellHost*>(self)->flush() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool ShellHost::flush() {
  std::string script;
  bool more;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t n = 0; n < kBatch && !pending_.empty(); ++n) {
      script += pending_.front();
      pending_.pop_front();
    }
    more = !pending_.empty();
    flush_scheduled_ = more;
  }
  if (view_ != nullptr && is_app_uri(webkit_web_view_get_uri(view_))) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return more;
}

}  // namespace dovra::shell
