#include "shell/page_sandbox.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <unistd.h>

#include <cstdio>

namespace dovra::shell {

namespace {

// The bubblewrap WebKit runs; it is not looked up on PATH.
constexpr const char* kBwrap = "/usr/bin/bwrap";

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

}  // namespace

SandboxProbe probe_page_sandbox() {
  if (!g_file_test(kBwrap, G_FILE_TEST_IS_EXECUTABLE)) {
    return {false, std::string(kBwrap) + " is not installed"};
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
  const char* argv[] = {kBwrap, "--die-with-parent",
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
  char* err_text = nullptr;
  SandboxProbe out;
  if (!g_subprocess_communicate_utf8(child, nullptr, nullptr, nullptr, &err_text, &error)) {
    out = {false, error->message};
    g_error_free(error);
  } else if (g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0) {
    out = {true, {}};
  } else {
    std::string line = first_line(err_text);
    out = {false, line.empty() ? std::string(kBwrap) + " failed" : line};
  }
  g_free(err_text);
  g_object_unref(child);
  return out;
}

std::future<SandboxProbe> start_sandbox_probe() {
  return std::async(std::launch::async, probe_page_sandbox);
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
