#pragma once

#include <webkit2/webkit2.h>

#include "lib/app.hpp"
#include "shell/facilities.hpp"

namespace dovra::shell {

// The page's one way in: window.webkit.messageHandlers.ipc.postMessage(
// {cmd, args}) returns a promise that resolves with the answer's JSON value or
// rejects with exactly the error text. Facility names go to the window's
// facilities, every other name to the command dispatcher.
class IpcBridge {
 public:
  // `view` is the one view whose page may call; messages arriving while it
  // shows anything but the application's own page are refused.
  IpcBridge(App& app, Facilities& facilities, WebKitWebView* view, bool report_first_call);
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  void install(WebKitUserContentManager* content);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  App& app_;
  Facilities& facilities_;
  WebKitWebView* view_;
  bool report_first_call_;
};

// The refusal a page from another origin gets.
inline constexpr const char* kForeignOrigin =
    "IPC calls are only accepted from the application's own page";

}  // namespace dovra::shell
