/*
 * Answers the page's clipboard read asynchronously: the request carries a heap-held share of the
 * responder to GTK's callback, which resolves it with the text as JSON and then frees that share.
 */
#include "shell/clipboard.hpp"

#include <gtk/gtk.h>

namespace dovra::shell {

namespace {

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  auto* responder = static_cast<std::shared_ptr<Responder>*>(data);
  (*responder)->resolve(to_compact(Json(text != nullptr ? text : "")));
  delete responder;
}

}  // namespace

void add_clipboard_facility(Facilities& facilities) {
  facilities.add("plugin:clipboard-manager|read_text", [](FacilityCall& call) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(clipboard, on_text, new std::shared_ptr<Responder>(call.responder));
  });
}

}  // namespace dovra::shell
