/*
 * Builds a GTK info bar once, hidden, then only toggles its visibility: show() reveals it, and a
 * press of its button comes back through the "response" signal.
 */
#include "shell/page_stopped_bar.hpp"

#include <utility>

namespace dovra::shell {

PageStoppedBar::PageStoppedBar(std::function<void()> load_again)
    : load_again_(std::move(load_again)), bar_(gtk_info_bar_new()) {
  g_object_ref_sink(bar_);  // kept by this object whether or not it is placed
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_ERROR);
  GtkWidget* label = gtk_label_new(kMessage);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label);
  button_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), kButton, GTK_RESPONSE_ACCEPT);
  g_signal_connect(bar_, "response", G_CALLBACK(on_response), this);
  // Shows the label and button too, since show() later reveals only the bar itself. It must run
  // before no-show-all is set, which would make it do nothing.
  gtk_widget_show_all(bar_);
  // Hidden, and left hidden by the window's show_all.
  gtk_widget_hide(bar_);
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_set_valign(bar_, GTK_ALIGN_START);
}

PageStoppedBar::~PageStoppedBar() {
  // A container may still hold the bar after this object is gone; a later response would then
  // reach a dangling pointer.
  g_signal_handlers_disconnect_by_data(bar_, this);
  g_object_unref(bar_);
}

void PageStoppedBar::show() {
  gtk_widget_show(bar_);
  gtk_widget_grab_focus(button_);
}

bool PageStoppedBar::shown() const {
  // Reads the bar's own flag, so it can be true while a parent is hidden.
  return gtk_widget_get_visible(bar_) != FALSE;
}

void PageStoppedBar::on_response(GtkInfoBar*, gint response, gpointer data) {
  auto* self = static_cast<PageStoppedBar*>(data);
  if (response != GTK_RESPONSE_ACCEPT) return;
  gtk_widget_hide(self->bar_);
  // Calling an empty std::function would throw, so without a callback the press just hides the
  // bar.
  if (self->load_again_) self->load_again_();
}

}  // namespace dovra::shell
