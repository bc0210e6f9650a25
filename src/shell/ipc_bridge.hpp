#pragma once

#include <memory>
#include <string_view>

#include <webkit2/webkit2.h>

#include "lib/app.hpp"
#include "lib/responder.hpp"
#include "shell/facilities.hpp"

namespace dovra::shell {

// The page's way in. `invoke` POSTs the JSON text {"cmd", "args"} to
// dovra://localhost/ipc and gets the answer's JSON text back (status 200) or
// exactly the error text (any other status). The older channel,
// window.webkit.messageHandlers.ipc.postMessage({cmd, args}), stays for the
// link rule that the window installs; it answers the JSON text as a string.
// Facility names go to the window's facilities, every other name to the
// command dispatcher. Arguments are read by read_bridge_message, never
// turned into JavaScript values on this side.
class IpcBridge {
 public:
  // `view` is the one view whose page may call; calls arriving while it
  // shows anything but the application's own page are refused.
  IpcBridge(App& app, Facilities& facilities, WebKitWebView* view, bool report_first_call);
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  void install(WebKitUserContentManager* content);

  // A POST to dovra://localhost/ipc; finishes the request now or later.
  void handle_request(WebKitURISchemeRequest* request);

  // One call as the JSON text {"cmd", "args"} from the application's page.
  void handle_text(std::string_view text, std::shared_ptr<Responder> responder);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  // Each load of the application's page after the first (a reload, the
  // page's process ended) closes what the page before it opened.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  bool from_app_page(WebKitWebView* view) const;

  App& app_;
  Facilities& facilities_;
  WebKitWebView* view_;
  bool report_first_call_;
  bool page_loaded_ = false;
};

// The refusal a page from another origin gets.
inline constexpr const char* kForeignOrigin =
    "IPC calls are only accepted from the application's own page";

}  // namespace dovra::shell
