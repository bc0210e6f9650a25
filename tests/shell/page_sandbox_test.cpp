#include "shell/page_sandbox.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_host.hpp"

namespace dovra::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A stand-in for bubblewrap: a shell script that takes its arguments and
// does `body`, its pid written beside it.
std::string stand_in(const std::filesystem::path& dir, const std::string& name,
                     const std::string& body) {
  auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\necho $$ > '" << path.string() << ".pid'\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

bool running(const std::string& pid_file) {
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  // Killed but not yet reaped counts as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// What the probe makes of bubblewrap's outcome: usable only when it ran to a
// clean end; one that never finishes is ended at the bound, so start-up goes
// on without the sandbox and says why.
TEST(PageSandbox, TheProbeTakesBubblewrapsOutcomeAndGivesUpAtItsBound) {
  auto dir = testing::make_temp_dir("dovra-sandbox-probe");
  struct Case {
    std::string program;
    bool usable;
    std::string why;
  };
  const std::string never = stand_in(dir, "never-finishes", "exec sleep 600");
  const std::string refuses = stand_in(dir, "refuses", "echo 'bwrap: No permissions' >&2\nexit 1");
  const std::string silent = stand_in(dir, "fails-silently", "exit 1");
  const Case cases[] = {
      {stand_in(dir, "succeeds", "exit 0"), true, ""},
      {refuses, false, "bwrap: No permissions"},
      {silent, false, silent + " failed"},
      {(dir / "missing").string(), false, (dir / "missing").string() + " is not installed"},
      {never, false, never + " did not finish within 300 ms"},
  };
  for (const auto& c : cases) {
    auto t0 = Clock::now();
    SandboxProbe probe = probe_page_sandbox(c.program, 300ms);
    auto took = Clock::now() - t0;
    EXPECT_EQ(probe.usable, c.usable) << c.program;
    EXPECT_EQ(probe.why, c.why) << c.program;
    EXPECT_LT(took, 3s) << c.program;
  }
  // Nothing of the probe is left running.
  auto until = Clock::now() + 10s;
  while (running(never + ".pid") && Clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(never + ".pid"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dovra::shell
