#pragma once

namespace dovra::shell {

// Milliseconds since the kernel started this process (before the dynamic
// loader ran), to the kernel's clock-tick resolution; -1 if unknown.
double ms_since_process_start();

}  // namespace dovra::shell
