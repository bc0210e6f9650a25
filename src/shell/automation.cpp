/*
 * Lets a WebDriver session and test code drive the program. enable_automation connects the signals
 * through which a session receives the existing view and closes the window. The other two
 * functions register facilities that the page calls by name; each handler checks the arguments it
 * needs and answers through the call's responder. They reach the host, the picked files, the
 * scripted dialogs and the view by reference or pointer, so those must outlive the registered
 * handlers.
 */
#include "shell/automation.hpp"

#include <thread>

#include "config/app_config.hpp"

namespace dovra::shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "dovra");
  unsigned major = 0, minor = 0, micro = 0;
  // A part that cannot be read stays 0: "1.2" gives 1, 2 and 0.
  sscanf(config::kVersion, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected while the session is starting, so that the handler is in place before the session
  // asks for a view.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

void on_view_close(WebKitWebView*, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace

void enable_automation(WebKitWebContext* context, WebKitWebView* view, GtkWidget* window) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
}

void add_automation_facilities(Facilities& facilities, Host& host, PickedFiles& picked,
                               ScriptedDialogs& dialogs) {
  facilities.add("plugin:automation|emit", [&host](FacilityCall& call) {
    std::string error;
    const std::string* event = text_arg(call, "event", error);
    if (event == nullptr) return void(call.responder->reject(error));
    int count = 0;
    // A count that is missing or not an integer stays 0: nothing is emitted, and the call is still
    // answered.
    auto c = call.args.find("count");
    if (c != call.args.end() && c->is_number_integer()) count = c->get<int>();
    auto p = call.args.find("payload");
    // A missing payload becomes JSON null. The thread is detached and may outlast this call, so it
    // takes copies of the name, payload and responder; only host is held by reference.
    Json payload = p != call.args.end() ? *p : Json();
    // From another thread, as the core's own emitters do.
    std::thread([&host, name = *event, count, payload, responder = call.responder] {
      for (int i = 0; i < count; ++i) host.emit(name, Json{{"seq", i}, {"payload", payload}});
      responder->resolve("null");
    }).detach();
  });
  facilities.add("plugin:automation|allow_path", [&picked](FacilityCall& call) {
    std::string error;
    const std::string* path = text_arg(call, "path", error);
    if (path == nullptr) return void(call.responder->reject(error));
    picked.allow(*path, FileUse::Read, call.page_generation);
    picked.allow(*path, FileUse::Write, call.page_generation);
    call.responder->resolve("null");
  });
  facilities.add("plugin:automation|answer_dialog", [&dialogs](FacilityCall& call) {
    auto p = call.args.find("path");
    // A missing path is rejected and not read as null, because null has a meaning of its own: it
    // becomes nullopt, a cancelled dialog.
    if (p == call.args.end() || !(p->is_string() || p->is_null()))
      return void(call.responder->reject("path must be a text or null"));
    dialogs.push(p->is_string() ? std::optional<std::string>(p->get<std::string>()) : std::nullopt);
    call.responder->resolve("null");
  });
  facilities.add("plugin:automation|last_dialog", [&dialogs](FacilityCall& call) {
    call.responder->resolve(to_compact(dialogs.last()));
  });
}

void add_page_process_facility(Facilities& facilities, WebKitWebView* view) {
  facilities.add("plugin:automation|end_page_process", [view](FacilityCall& call) {
    call.responder->resolve("null");
    // After the answer has had its chance to leave.
    g_timeout_add(
        100,
        [](gpointer v) {
          webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(v));
          // Ends the timer after one run; otherwise it would terminate the page process again
          // every 100 milliseconds.
          return G_SOURCE_REMOVE;
        },
        view);
  });
}

}  // namespace dovra::shell
