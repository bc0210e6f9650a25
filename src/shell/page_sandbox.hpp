#pragma once

#include <chrono>
#include <future>
#include <string>

#include <webkit2/webkit2.h>

namespace dovra::shell {

// Whether WebKit's sandbox for the page's process (bubblewrap namespaces
// and a seccomp filter) can start on this system; `why` says why not.
struct SandboxProbe {
  bool usable = false;
  std::string why;
};

// The bubblewrap WebKit runs; it is not looked up on PATH.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
// How long start-up waits for the probe: a bubblewrap that hangs (a stuck
// mount, a broken setuid helper) must not keep the window from opening.
inline constexpr std::chrono::milliseconds kSandboxProbeBound{5000};

// Starts bubblewrap (`program`) once with the namespaces WebKit asks of it
// for the page's process, and ends it when it has not finished within
// `bound`. WebKit itself cannot fall back: when bubblewrap fails to start
// the page's process, the whole program aborts.
SandboxProbe probe_page_sandbox(const std::string& program = kBubblewrap,
                                std::chrono::milliseconds bound = kSandboxProbeBound);

// The probe on a thread of its own: starting bubblewrap takes about as long
// as the toolkit and the window take to start, so they start meanwhile.
std::future<SandboxProbe> start_sandbox_probe();

// Runs the page's process sandboxed when the probe succeeded, and otherwise
// says once in the log that it runs without. Call before any page loads.
void sandbox_page_process(WebKitWebContext* context, const SandboxProbe& probe);

}  // namespace dovra::shell
