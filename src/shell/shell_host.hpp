#pragma once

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
  // were emitted. Droppable events are refused while the queue is full.
  void emit(const std::string& event, const Json& payload) override;
  bool emit_droppable(const std::string& event, const Json& payload) override;
  Result<std::filesystem::path> app_data_dir() override;

  // Main thread. Events emitted before a view is attached, or while the view
  // shows no page of the application's own, are dropped.
  void attach(WebKitWebView* view);

 private:
  bool queue(const std::string& event, const Json& payload, bool droppable);
  static gboolean flush_cb(gpointer self);
  bool flush();

  std::optional<std::filesystem::path> data_dir_override_;
  WebKitWebView* view_ = nullptr;  // main thread only; weak: the window owns it

  EventQueue pending_;
};

}  // namespace dovra::shell
