#pragma once
// The CPU time this process has used, for tests that check a wait does not spin.

#include <sys/resource.h>

namespace test_support {

// User plus system CPU time of the whole process (every thread), in seconds.
inline double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace test_support
