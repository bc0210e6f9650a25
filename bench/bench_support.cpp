/*
 * Measures work done in this process and in a child program with one clock and the same units, so
 * that the two can be compared. Durations are milliseconds from a steady clock, and memory is a
 * peak in MiB. The summary helpers work on durations the caller has collected and keep no state;
 * an empty list gives 0.
 */
#include "bench_support.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace dovra::bench {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    std::fprintf(stderr, "%s is not set: eval \"$(scripts/test-services start)\" first\n", name);
    std::exit(2);
  }
  return v;
}

testing::Answer call(App& app, const std::string& name, Json args) {
  return testing::call_async(app, name, std::move(args)).get();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double fastest(const std::vector<double>& ms) {
  return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end());
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  // With 1, 2, 4 and 10, mid is 2 and the result is (2 + 4) / 2 = 3.
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string best_and_median(const std::vector<double>& ms, int width, int decimals) {
  char line[128];
  std::snprintf(line, sizeof line, "best %*.*f ms  median %*.*f ms", width, decimals, fastest(ms),
                width, decimals, median(ms));
  return line;
}

double peak_memory_mib() {
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  // Linux gives ru_maxrss in KiB, so 2048 becomes 2.0.
  return self.ru_maxrss / 1024.0;
}

ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                   const std::string& stdin_path) {
  const auto start = Clock::now();
  std::fflush(stdout);  // the child must not write our buffered output again
  const pid_t pid = fork();
  if (pid == 0) {
    // putenv keeps the pointer, not a copy; the strings stay alive until execvp replaces the
    // process.
    for (const auto& e : extra_env) putenv(const_cast<char*>(e.c_str()));
    if (!stdin_path.empty()) {
      const int in = ::open(stdin_path.c_str(), O_RDONLY);
      if (in < 0) _exit(127);
      dup2(in, 0);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    // Reached only when execvp fails; _exit leaves without flushing stdio buffers copied from the
    // parent.
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // wait4 reports on this one child, where RUSAGE_CHILDREN would give the largest child so far.
  wait4(pid, &status, 0, &ru);
  return {ms_since(start), ru.ru_maxrss / 1024.0, status};
}

}  // namespace dovra::bench
