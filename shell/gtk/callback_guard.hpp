#pragma once
// GLib and WebKit call the shell from C; no exception may unwind through their frames. One that
// reaches a callback is a broken assumption: its message goes to stderr and the process aborts.

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace shell::gtk {

template <class F>
void guard_callback(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: %s failed: %s\n", where, e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "shell: %s failed\n", where);
    std::abort();
  }
}

}  // namespace shell::gtk
