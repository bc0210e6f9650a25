#include "shell/page_sandbox.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <unistd.h>

#include <cstdio>

namespace dovra::shell {

namespace {

// A seccomp program that allows everything: the probe checks that a filter
// can be installed in the sandbox, as WebKit installs its own.
int allow_all_filter_fd() {
  int fds[2];
  if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) return -1;
  sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  bool written = write(fds[1], &allow, sizeof allow) == static_cast<ssize_t>(sizeof allow);
  close(fds[1]);
  if (!written) {
    close(fds[0]);
    return -1;
  }
  return fds[0];
}

std::string first_line(const char* text) {
  std::string s = text != nullptr ? text : "";
  auto end = s.find('\n');
  if (end != std::string::npos) s.resize(end);
  return s;
}

// What the child said and how it ended, once it has ended or `bound` has
// passed; a child still running then is killed. Runs its own main context,
// so it may run on any thread.
struct ChildOutcome {
  bool finished = false;  // false: killed at the bound
  bool communicated = false;
  char* err_text = nullptr;
  GError* error = nullptr;
};

ChildOutcome wait_for_child(GSubprocess* child, std::chrono::milliseconds bound) {
  struct Waiting {
    ChildOutcome outcome;
    bool done = false;
    bool timed_out = false;
  } w;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  g_subprocess_communicate_utf8_async(
      child, nullptr, cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Waiting*>(data);
        w->outcome.communicated = g_subprocess_communicate_utf8_finish(
            G_SUBPROCESS(source), result, nullptr, &w->outcome.err_text, &w->outcome.error);
        w->done = true;
      },
      &w);
  GSource* timer = g_timeout_source_new(static_cast<guint>(bound.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) {
        static_cast<Waiting*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      &w, nullptr);
  g_source_attach(timer, context);
  while (!w.done && !w.timed_out) g_main_context_iteration(context, TRUE);
  w.outcome.finished = w.done;
  if (!w.done) {
    g_subprocess_force_exit(child);
    // Also ends the wait for a pipe that something the child started may
    // still hold open.
    g_cancellable_cancel(cancel);
    while (!w.done) g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return w.outcome;
}

}  // namespace

SandboxProbe probe_page_sandbox(const std::string& program, std::chrono::milliseconds bound) {
  if (!g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
    return {false, program + " is not installed"};
  }
  int filter = allow_all_filter_fd();
  if (filter < 0) return {false, "no pipe for the seccomp filter"};
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  // The child's descriptor number is the one the argument names.
  g_subprocess_launcher_take_fd(launcher, filter, filter);
  std::string fd = std::to_string(filter);
  // The namespaces and mounts WebKit asks for the page's process.
  // clang-format off
  const char* argv[] = {program.c_str(), "--die-with-parent",
                        "--unshare-pid", "--unshare-uts", "--unshare-net",
                        "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp",
                        "--seccomp", fd.c_str(), "--", "true", nullptr};
  // clang-format on
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (child == nullptr) {
    SandboxProbe out{false, error->message};
    g_error_free(error);
    return out;
  }
  ChildOutcome ended = wait_for_child(child, bound);
  SandboxProbe out;
  if (!ended.finished) {
    out = {false, program + " did not finish within " + std::to_string(bound.count()) + " ms"};
  } else if (!ended.communicated) {
    out = {false, ended.error->message};
  } else if (g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0) {
    out = {true, {}};
  } else {
    std::string line = first_line(ended.err_text);
    out = {false, line.empty() ? program + " failed" : line};
  }
  if (ended.error != nullptr) g_error_free(ended.error);
  g_free(ended.err_text);
  g_object_unref(child);
  return out;
}

std::future<SandboxProbe> start_sandbox_probe() {
  return std::async(std::launch::async, [] { return probe_page_sandbox(); });
}

void sandbox_page_process(WebKitWebContext* context, const SandboxProbe& probe) {
  if (!probe.usable) {
    std::fprintf(stderr, "dovra: the page's process runs without a sandbox: %s\n",
                 probe.why.c_str());
    return;
  }
  // No path of ours is added: the page is served from memory over the
  // app's own scheme and keeps its storage in WebKit's network process, so
  // it needs nothing beyond what WebKit binds for any page.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace dovra::shell
