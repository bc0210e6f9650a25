// The reference of bench/startup: a bare WebKitGTK window whose inline
// script posts one message, timed as the application times its own first
// IPC call (from the kernel starting the process). Nothing else: no custom
// scheme, no assets, no storage.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/process_clock.hpp"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>reference</title></head>"
    "<body><div id=\"root\"></div><script>"
    "window.webkit.messageHandlers.ref.postMessage(1);"
    "</script></body></html>";

void on_message(WebKitUserContentManager*, JSCValue*, gpointer) {
  std::printf("reference: first message %.0f ms after process start\n",
              dovra::shell::ms_since_process_start());
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ref", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ref");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
