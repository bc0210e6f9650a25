#include "shell/shell.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <utility>

#include "config/app_config.hpp"
#include "shell/automation.hpp"
#include "shell/clipboard.hpp"
#include "shell/color_scheme.hpp"
#include "shell/dialogs.hpp"
#include "shell/facilities.hpp"
#include "shell/file_facilities.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/main_window.hpp"
#include "shell/opener.hpp"
#include "shell/page_sandbox.hpp"
#include "shell/picked_files.hpp"
#include "shell/toolkit.hpp"

namespace dovra::shell {

Status run_shell(App& app, ShellHost& host, const AppContext& context, const Options& options,
                 std::function<void()> page_ended) {
  auto sandbox = start_sandbox_probe();
  // Before GTK starts: the desktop knows the windows by this name.
  g_set_prgname(config::kIdentifier);
  if (!start_toolkit()) {
    const char* display = g_getenv("DISPLAY");
    return err(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }
  // gtk_init resets the class; windows made from here on carry this one.
  gdk_set_program_class(config::kProductName);
  g_set_application_name(config::kProductName);

  auto app_dir = host.app_data_dir();
  if (!app_dir) return std::move(app_dir).take_error();
  // The web view would otherwise create it readable by everyone; saved
  // connections live here.
  if (g_mkdir_with_parents(app_dir->c_str(), 0700) != 0 || g_chmod(app_dir->c_str(), 0700) != 0)
    return err("Failed to create app dir: " + app_dir->string() + ": " + g_strerror(errno));
  std::filesystem::path cache_dir;
  if (options.data_dir) {
    cache_dir = *options.data_dir / "webview-cache";
  } else {
    cache_dir = std::filesystem::path(g_get_user_cache_dir()) / config::kIdentifier;
  }

  auto built = create_main_window(context, *app_dir / "webview", cache_dir, options.automation,
                                  std::move(sandbox));
  if (!built) return std::move(built).take_error();
  // Lives as long as the process, like everything the page can reach.
  static MainWindow w = *built;
  // The page's process starts while the rest is set up; nothing of the
  // page runs before gtk_main below.
  load_main_page(w, context);

  // Facilities, in the order the window registers them: files, dialogs,
  // opener, clipboard.
  static PickedFiles picked;
  static Facilities facilities;
  // Scripted answers exist only for tests driving the window.
  static ScriptedDialogs scripted;
  add_file_facilities(facilities, picked, app.tasks);
  add_dialog_facilities(facilities, GTK_WINDOW(w.window), picked,
                        options.automation ? &scripted : nullptr);
  add_opener_facility(facilities);
  add_clipboard_facility(facilities);
  for (std::string_view name : context.page_facilities) facilities.grant(name);

  if (options.automation) {
    add_automation_facilities(facilities, host, picked, scripted);
    facilities.grant("plugin:automation|emit");
    facilities.grant("plugin:automation|allow_path");
    facilities.grant("plugin:automation|answer_dialog");
    facilities.grant("plugin:automation|last_dialog");
    add_page_process_facility(facilities, w.view);
    facilities.grant("plugin:automation|end_page_process");
    enable_automation(w.context, w.view, w.window);
  }

  // The files the page picked go with it.
  auto forget_page = [page_ended = std::move(page_ended)] {
    picked.forget_all();
    if (page_ended) page_ended();
  };
  static IpcBridge bridge(app, facilities, w.view, options.automation, std::move(forget_page));
  bridge.install();
  w.scheme->ipc = [](WebKitURISchemeRequest* request) { bridge.handle_request(request); };
  host.attach(w.view);

  show_main_window(w);
  follow_desktop_color_scheme();
  gtk_main();
  return ok_status();
}

}  // namespace dovra::shell
