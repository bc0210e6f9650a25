#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "base/result.hpp"
#include "lib/app.hpp"
#include "lib/responder.hpp"
#include "shell/facilities.hpp"

namespace dovra::shell {

// The page's one way in. `invoke` POSTs the JSON text {"cmd", "args"} to
// dovra://localhost/ipc and gets the answer's JSON text back (status 200) or
// exactly the error text (any other status). No script-message channel is
// registered: nothing the page posts is ever turned into JavaScript values
// or back on this side. Facility names go to the window's facilities, every
// other name to the command dispatcher. Arguments are read by
// read_bridge_message.
//
// The bridge also knows when the page goes: its process ended, or another
// page was committed in its place. It then calls `page_ended` once for that
// page, on the GTK main thread, before any call of a following page.
class IpcBridge {
 public:
  using PageEnded = std::function<void()>;

  // `view` is the one view whose page may call; calls arriving while it
  // shows anything but the application's own page are refused.
  IpcBridge(App& app, Facilities& facilities, WebKitWebView* view, bool report_first_call,
            PageEnded page_ended);
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  void install();

  // A POST to dovra://localhost/ipc; finishes the request now or later.
  void handle_request(WebKitURISchemeRequest* request);

  // One call as the JSON text {"cmd", "args"}, optionally followed by a NUL
  // and the bytes a facility takes (take_call_bytes), from the application's
  // page whose generation was `page_generation` when the call arrived.
  void handle_text(std::string text, std::shared_ptr<Responder> responder,
                   std::uint64_t page_generation);

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  void end_page();
  bool from_app_page(WebKitWebView* view) const;

  App& app_;
  Facilities& facilities_;
  WebKitWebView* view_;
  bool report_first_call_;
  PageEnded page_ended_;
  // An application page is committed and has not gone yet.
  bool page_open_ = false;
};

// The most one call may carry: a few MB of SQL at most, and the grids'
// exports (kMaxFileWrite bytes, as they are after the call's JSON text).
inline constexpr std::size_t kMaxCallBody = std::size_t{96} << 20;
inline constexpr const char* kCallTooLarge =
    "The call is too large: a call may carry at most 96 MiB";

// Reads a call's body from `body` without blocking the main thread and
// hands it to `done` there, or the failure's text: the stream's error, or
// kCallTooLarge as soon as more than kMaxCallBody bytes have come. Takes a
// reference on `body`.
void read_call_body(GInputStream* body, std::function<void(Result<std::string>)> done);

// The refusal a page from another origin gets.
inline constexpr const char* kForeignOrigin =
    "IPC calls are only accepted from the application's own page";

}  // namespace dovra::shell
