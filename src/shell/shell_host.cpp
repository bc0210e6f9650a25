#include "shell/shell_host.hpp"

#include "shell/origin.hpp"

namespace dovra::shell {

namespace {

struct BatchWithPage {
  ShellHost* host;
  std::uint64_t batch;
};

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
  g_signal_connect(view, "load-changed", G_CALLBACK(&ShellHost::on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&ShellHost::on_page_process_ended),
                   this);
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
      schedule_take();
      return true;
  }
  return true;
}

// Any thread.
void ShellHost::schedule_take() {
  g_idle_add(&ShellHost::flush_cb, this);
}

gboolean ShellHost::flush_cb(gpointer self) {
  return static_cast<ShellHost*>(self)->flush() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// One evaluation per batch, and the next only once the page has run it: a
// page that is busy keeps the events waiting in the bounded queue, not in
// WebKit's channel to its process, and a flood leaves it time to draw
// between batches. True when the next take is due at once.
bool ShellHost::flush() {
  auto batch = pending_.take_batch();
  if (batch.events == 0) return false;
  if (view_ == nullptr || !is_app_uri(webkit_web_view_get_uri(view_))) {
    return pending_.batch_done();  // nobody to run them
  }
  batch_with_page_ = ++batches_sent_;
  webkit_web_view_evaluate_javascript(view_, batch.text.data(),
                                      static_cast<gssize>(batch.text.size()), nullptr, nullptr,
                                      nullptr, &ShellHost::on_batch_ran,
                                      new BatchWithPage{this, batch_with_page_});
  return false;
}

void ShellHost::on_batch_ran(GObject* view, GAsyncResult* result, gpointer data) {
  auto* sent = static_cast<BatchWithPage*>(data);
  GError* error = nullptr;
  // A listener that threw, or a page that went: the batch is over either way.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  sent->host->batch_ran(sent->batch);
  delete sent;
}

void ShellHost::batch_ran(std::uint64_t batch) {
  // 0: no batch is with the page; another number: of a page that went
  // meanwhile.
  if (batch == 0 || batch != batch_with_page_) return;
  batch_with_page_ = 0;
  if (pending_.batch_done()) schedule_take();
}

void ShellHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellHost*>(self)->page_gone();
}

void ShellHost::on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason,
                                      gpointer self) {
  static_cast<ShellHost*>(self)->page_gone();
}

// The page that had a batch was replaced or its process ended: the events go
// on to the page that follows.
void ShellHost::page_gone() {
  batch_ran(batch_with_page_);
}

}  // namespace dovra::shell
