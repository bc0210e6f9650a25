#include "shell/page_stopped_bar.hpp"

#include <gtest/gtest.h>

#include "shell/toolkit.hpp"

namespace dovra::shell {
namespace {

// Under the window's show_all the bar stays hidden; shown, its button hides
// it and loads the page again, once per press.
TEST(PageStoppedBar, StaysHiddenUntilShownAndItsButtonLoadsThePageAgain) {
  ASSERT_TRUE(start_toolkit()) << "needs a display (run under Xvfb)";
  int loads = 0;
  PageStoppedBar bar([&] { ++loads; });
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new("the page"));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar.widget());
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(window);
  EXPECT_FALSE(bar.shown());

  bar.show();
  EXPECT_TRUE(bar.shown());
  EXPECT_TRUE(gtk_widget_is_visible(bar.button()));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(bar.button())), PageStoppedBar::kButton);
  gtk_button_clicked(GTK_BUTTON(bar.button()));
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(bar.shown());

  bar.show();
  gtk_button_clicked(GTK_BUTTON(bar.button()));
  EXPECT_EQ(loads, 2);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace dovra::shell
