#pragma once
// The micro-benchmarks' timing loop: nanoseconds per call of a small function.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

// Stores a result so that the optimiser cannot drop the call that made it.
inline volatile std::size_t sink;

// Nanoseconds per call: the median of five rounds of at least 100 ms each.
template <class F>
double time_per_call(F&& f) {
  using clock = std::chrono::steady_clock;
  std::size_t calls = 1;
  for (;;) {  // calibrate
    const auto start = clock::now();
    for (std::size_t i = 0; i < calls; ++i) f();
    if (clock::now() - start > std::chrono::milliseconds(20)) break;
    calls *= 2;
  }
  calls *= 5;
  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    const auto start = clock::now();
    for (std::size_t i = 0; i < calls; ++i) f();
    rounds.push_back(std::chrono::duration<double, std::nano>(clock::now() - start).count() /
                     double(calls));
  }
  std::ranges::sort(rounds);
  return rounds[2];
}

}  // namespace bench
