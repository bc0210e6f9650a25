#include "shell/ipc_bridge.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "lib/dispatcher.hpp"
#include "shell/bridge_responder.hpp"
#include "shell/origin.hpp"
#include "shell/process_clock.hpp"

namespace dovra::shell {

namespace {

constexpr const char* kBadMessage = "IPC messages must be {cmd: <name>, args: <object>}";

// JSON.stringify's view of a value; an absent value reads as an empty
// argument object. Nullopt when the text does not parse.
std::optional<Json> json_of(JSCValue* v) {
  if (jsc_value_is_undefined(v)) return Json::object();
  char* text = jsc_value_to_json(v, 0);
  if (text == nullptr) return std::nullopt;
  Json j = Json::parse(text, nullptr, false);
  g_free(text);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace

IpcBridge::IpcBridge(App& app, Facilities& facilities, WebKitWebView* view, bool report_first_call)
    : app_(app), facilities_(facilities), view_(view), report_first_call_(report_first_call) {}

void IpcBridge::install(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
}

gboolean IpcBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<IpcBridge*>(self)->handle(message, reply);
  return TRUE;
}

void IpcBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  if (report_first_call_) {
    report_first_call_ = false;
    std::fprintf(stderr, "dovra: first IPC call %.0f ms after process start\n",
                 ms_since_process_start());
  }
  auto responder = std::make_shared<BridgeResponder>(reply, jsc_value_get_context(message));

  // WebKit does not say which frame sent a message, only which page the view
  // shows; the navigation lock keeps every frame on the application's origin.
  if (!is_app_uri(webkit_web_view_get_uri(view_))) {
    responder->reject(kForeignOrigin);
    return;
  }

  if (!jsc_value_is_object(message)) {
    responder->reject(kBadMessage);
    return;
  }
  JSCValue* cmd_value = jsc_value_object_get_property(message, "cmd");
  JSCValue* args = jsc_value_object_get_property(message, "args");
  std::string cmd;
  if (jsc_value_is_string(cmd_value)) {
    char* s = jsc_value_to_string(cmd_value);
    cmd = s;
    g_free(s);
  }
  g_object_unref(cmd_value);
  if (cmd.empty()) {
    g_object_unref(args);
    responder->reject(kBadMessage);
    return;
  }

  if (is_facility_name(cmd)) {
    auto json = json_of(args);
    g_object_unref(args);
    if (!json || !json->is_object()) {
      responder->reject(kBadMessage);
      return;
    }
    facilities_.handle(FacilityCall{cmd, std::move(*json), responder});
    return;
  }

  // Messages cross from the web process as plain values (typed arrays arrive
  // as objects), so the page never sends a bytes payload.
  auto json = json_of(args);
  g_object_unref(args);
  if (!json) {
    responder->reject(kBadMessage);
    return;
  }
  CommandCall call{cmd, std::move(*json), responder};
  if (!dispatch(app_, std::move(call))) responder->reject(command_not_found(cmd));
}

}  // namespace dovra::shell
