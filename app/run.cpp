#include "run.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "commands/command_table.hpp"
#include "commands/page_state.hpp"
#include "lib/app.hpp"
#include "shell/app_context.hpp"
#include "shell/options.hpp"
#include "shell/shell.hpp"
#include "shell/shell_host.hpp"

namespace dovra {

namespace {

constexpr int kFailureStatus = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<Result<shell::AppContext>> result;
};

void* build_context(void* data) {
  static_cast<ContextJob*>(data)->result = shell::build_app_context();
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  // A peer closing a socket must fail that write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  shell::Options options = shell::parse_options(argc, argv);

  // The host and the shared state live until the process ends: tasks still
  // running when the window closes must never find them gone, and nothing is
  // torn down one by one at exit.
  static auto* host = new shell::ShellHost(options.data_dir);
  static auto* app = new App(*host, command_table());

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  ContextJob job;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return kFailureStatus;
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "failed to build the generated application context: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    return kFailureStatus;
  }

  // What a page opened goes with it. Taken out of the shared state at once,
  // on the window's thread, so the next page starts from nothing; closed on
  // the pool, since closing waits on servers.
  auto page_ended = [] {
    std::shared_ptr<commands::PageState> state = commands::take_page_state(*app);
    app->tasks.spawn([state] { commands::close_page_state(*state); });
  };
  auto status = shell::run_shell(*app, *host, **job.result, options, page_ended);
  if (!status) {
    std::fprintf(stderr, "running the application failed: %s\n", status.error().c_str());
    return kFailureStatus;
  }
  return 0;
}

}  // namespace dovra
