#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "lib/event_queue.hpp"
#include "lib/host.hpp"

namespace dovra::shell {

// The core's way out to the window: events go to the page as calls of
// window.__dovra.emit(name, payload), evaluated on the GTK main thread.
class ShellHost : public Host {
 public:
  explicit ShellHost(std::optional<std::filesystem::path> data_dir_override);
  ~ShellHost() override;

  // Any thread. Events queue in one FIFO and are evaluated in that order, in
  // batches bounded by count and bytes, so they keep the order in which they
  // were emitted. One batch is with the page at a time; droppable events are
  // refused while the queue is full.
  void emit(const std::string& event, const Json& payload) override;
  bool emit_droppable(const std::string& event, const Json& payload) override;
  Result<std::filesystem::path> app_data_dir() override;

  // Main thread. Events emitted before a view is attached, or while the view
  // shows no page of the application's own, are dropped.
  void attach(WebKitWebView* view);

 private:
  bool queue(const std::string& event, const Json& payload, bool droppable);
  void schedule_take();
  static gboolean flush_cb(gpointer self);
  bool flush();
  static void on_batch_ran(GObject* view, GAsyncResult* result, gpointer data);
  void batch_ran(std::uint64_t batch);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                    gpointer self);
  void page_gone();

  std::optional<std::filesystem::path> data_dir_override_;
  WebKitWebView* view_ = nullptr;  // main thread only; weak: the window owns it

  EventQueue pending_;
  // Main thread only. The number of the batch the page has (0: none); a
  // page that goes while it has one never answers for it, so its answer
  // may come late or not at all, and is then not waited for.
  std::uint64_t batch_with_page_ = 0;
  std::uint64_t batches_sent_ = 0;
};

}  // namespace dovra::shell
