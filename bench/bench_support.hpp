#pragma once

// What the benchmarks share besides the tests' host and responder: their
// settings, a call that waits as long as the work takes, wall times and
// their summary, and the peak memory of this process and of a reference
// program run beside it.

#include <chrono>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "base/json.hpp"
#include "support/fake_host.hpp"

namespace dovra::bench {

using Clock = std::chrono::steady_clock;

// A test-service setting. A missing one ends the run (status 2), saying how
// to get the settings.
std::string env(const char* name);

// One command through the dispatcher, waited for without a time limit: a
// large load may well outlast the tests' minute.
testing::Answer call(App& app, const std::string& name, Json args = Json::object());

// Milliseconds from `start` to now.
double ms_since(Clock::time_point start);

double fastest(const std::vector<double>& ms);
double median(std::vector<double> values);
// "best <fastest> ms  median <median> ms", each figure printed as %*.*f with
// `width` and `decimals`, so that a table's rows line up.
std::string best_and_median(const std::vector<double>& ms, int width, int decimals);

// The most memory this process has held so far, in MiB.
double peak_memory_mib();

struct ChildRun {
  double wall_ms = 0;
  double peak_memory_mib = 0;
  int status = 0;  // as waitpid gives it: 0 is a clean exit
};
// Runs `argv` (argv[0] looked up on $PATH) to its end with its standard
// output thrown away; its standard input comes from `stdin_path` when given,
// and `extra_env` ("NAME=value") is added to its environment.
ChildRun run_child(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_env = {},
                   const std::string& stdin_path = {});

}  // namespace dovra::bench
