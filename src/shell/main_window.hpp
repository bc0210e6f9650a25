#pragma once

#include <filesystem>
#include <future>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/result.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/page_sandbox.hpp"

namespace dovra::shell {

// The one window "main" and its web view. The pointers live until the
// process ends; closing the window ends the GTK main loop.
struct MainWindow {
  GtkWidget* window;
  WebKitWebView* view;
  WebKitWebContext* context;
  WebKitUserContentManager* content;
  AssetScheme* scheme;
};

// Builds the window as configured, with the web view's storage under
// `data_dir` (so local storage survives restarts). Under automation the view
// is marked as controlled by it and the navigation lock also lets WebDriver
// show about:blank, which is how the tests get a page of another origin.
// The page's process runs in WebKit's sandbox when `sandbox` found it usable.
// Nothing is loaded or shown yet.
Result<MainWindow> create_main_window(const AppContext& context,
                                      const std::filesystem::path& data_dir,
                                      const std::filesystem::path& cache_dir, bool automation,
                                      std::future<SandboxProbe> sandbox);

// Starts loading the page: WebKit starts the page's process now, and the
// page's requests and calls are served once the GTK main loop runs, so
// everything they reach must be in place by then, not by this call.
void load_main_page(const MainWindow& w, const AppContext& context);

// Shows the window, focused.
void show_main_window(const MainWindow& w);

}  // namespace dovra::shell
