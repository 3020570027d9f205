#pragma once
// Waits for a condition that another thread or process brings about.

#include <chrono>
#include <thread>

namespace test_support {

// Polls `done` every few milliseconds until it holds or `patience` has passed; the last answer.
// A guard against hangs, never a measurement: the patience is far beyond any loaded machine.
template <class Predicate>
bool eventually(Predicate&& done, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace test_support
