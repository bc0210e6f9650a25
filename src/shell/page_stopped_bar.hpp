#pragma once

#include <functional>

#include <gtk/gtk.h>

namespace dovra::shell {

// What the window says when its page stopped for good (its process kept
// ending and the page is not loaded again by itself): a bar above the web
// view, outside it, since the view then shows a stale picture or nothing.
// Its one button loads the page again. Hidden until shown; hides itself when
// the button is pressed, before `load_again` runs.
class PageStoppedBar {
 public:
  explicit PageStoppedBar(std::function<void()> load_again);
  ~PageStoppedBar();
  PageStoppedBar(const PageStoppedBar&) = delete;
  PageStoppedBar& operator=(const PageStoppedBar&) = delete;

  GtkWidget* widget() const { return bar_; }
  GtkWidget* button() const { return button_; }
  void show();
  bool shown() const;

  static constexpr const char* kMessage =
      "The page stopped: its process ended again and again, so it was not loaded again.";
  static constexpr const char* kButton = "_Load the page again";

 private:
  static void on_response(GtkInfoBar* bar, gint response, gpointer self);

  std::function<void()> load_again_;
  GtkWidget* bar_;
  GtkWidget* button_;
};

}  // namespace dovra::shell
