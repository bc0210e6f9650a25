#include "shell/main_window.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/asset_scheme.hpp"
#include "shell/origin.hpp"
#include "shell/page_stopped_bar.hpp"

namespace dovra::shell {

namespace {

constexpr std::size_t kMaxRestarts = 3;
constexpr const char* kReloading = "dovra-reloading";

// The view never leaves the application's own origin (a dropped file, a
// link, a script assigning location), and opens no window of its own.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer automation) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      bool allowed = is_app_uri(uri) || (automation != nullptr && uri != nullptr &&
                                         std::strcmp(uri, "about:blank") == 0);
      if (allowed) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// The page reads the clipboard through the web view for its grids; nothing
// else (camera, location, notifications...) is ever granted.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) &&
      is_app_uri(webkit_web_view_get_uri(view))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// WebKit ends the page's process on input it cannot carry (or when it
// crashes); the page comes back with the session it saved. A page that
// keeps ending its process within seconds of each start is not restarted
// for ever: the window says so and offers to load it again.
class PageKeeper {
 public:
  explicit PageKeeper(WebKitWebView* view)
      : view_(view), bar_([this] { load_again(); }) {}

  GtkWidget* bar() const { return bar_.widget(); }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto* self = static_cast<PageKeeper*>(data);
    gint64 now = g_get_monotonic_time();
    constexpr gint64 kWindow = 30 * G_USEC_PER_SEC;
    std::erase_if(self->recent_, [now](gint64 t) { return now - t > kWindow; });
    self->recent_.push_back(now);
    std::fprintf(stderr, "dovra: the page's process ended (reason %d)\n", static_cast<int>(reason));
    if (self->recent_.size() > kMaxRestarts) {
      std::fprintf(stderr,
                   "dovra: not reloading the page: it ended %zu times in 30 s; the window "
                   "offers to load it again\n",
                   self->recent_.size());
      self->bar_.show();
      return;
    }
    self->reload();
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || g_object_get_data(G_OBJECT(view), kReloading) == nullptr)
      return;
    g_object_set_data(G_OBJECT(view), kReloading, nullptr);
    std::fprintf(stderr, "dovra: the page was loaded again after its process ended\n");
  }

 private:
  // The user asked for it: the count starts afresh.
  void load_again() {
    recent_.clear();
    std::fprintf(stderr, "dovra: loading the page again, as asked\n");
    reload();
  }

  void reload() {
    std::string uri(kAppStartUri);
    g_object_set_data(G_OBJECT(view_), kReloading, GINT_TO_POINTER(1));
    webkit_web_view_load_uri(view_, uri.c_str());
  }

  WebKitWebView* view_;
  std::vector<gint64> recent_;
  PageStoppedBar bar_;
};

void on_destroy(GtkWidget*, gpointer) {
  gtk_main_quit();
}

}  // namespace

Result<MainWindow> create_main_window(const AppContext& ctx, const std::filesystem::path& data_dir,
                                      const std::filesystem::path& cache_dir, bool automation,
                                      std::future<SandboxProbe> sandbox) {
  const config::WindowConfig& cfg = *ctx.window;
  std::string data = data_dir.string();
  std::string cache = cache_dir.string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (context == nullptr) return err("the web view's context could not be created");
  // Before anything starts a process of WebKit's: a view does.
  sandbox_page_process(context, sandbox.get());
  AssetScheme& scheme = register_asset_scheme(context, ctx.assets, kIpcPath);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is flat and scrolls large grids: painting it straight into the
  // window is markedly faster than going through composited layers, which
  // on software rendering (no GPU, remote displays) cost most of each frame.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy),
                   automation ? GINT_TO_POINTER(1) : nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  // Lives as long as the view, which lives as long as the process.
  auto* keeper = new PageKeeper(view);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(PageKeeper::on_terminated), keeper);
  g_signal_connect(view, "load-changed", G_CALLBACK(PageKeeper::on_load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string title(cfg.title);
  std::string label(cfg.label);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), label.c_str());
  gtk_widget_set_name(window, label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
  gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable ? TRUE : FALSE);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  int side = config::kWindowIconSize;
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             side, side, side * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  // The bar lies over the view's top edge, so the page keeps its size.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), keeper->bar());
  gtk_container_add(GTK_CONTAINER(window), overlay);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  return MainWindow{window, view, context, content, &scheme};
}

void load_main_page(const MainWindow& w, const AppContext& ctx) {
  std::string uri = "dovra://localhost/" + std::string(ctx.window->page);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

void show_main_window(const MainWindow& w) {
  gtk_widget_show_all(w.window);
  gtk_window_present(GTK_WINDOW(w.window));
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

}  // namespace dovra::shell
