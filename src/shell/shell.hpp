#pragma once

#include <functional>

#include "lib/app.hpp"
#include "base/result.hpp"
#include "shell/app_context.hpp"
#include "shell/options.hpp"
#include "shell/shell_host.hpp"

namespace dovra::shell {

// Builds the window from `context`, wires the bridge, the facilities and the
// host to it and runs the GTK main loop until the window closes. Fails
// without showing anything when there is no display or no place for the web
// view's data. `app` and `host` must outlive the process's main loop.
// `page_ended` runs on the main thread each time the page goes (replaced, or
// its process ended), before any call of the page that follows.
Status run_shell(App& app, ShellHost& host, const AppContext& context, const Options& options,
                 std::function<void()> page_ended);

}  // namespace dovra::shell
