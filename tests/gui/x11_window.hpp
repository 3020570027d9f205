#pragma once
// What the X server knows about a test program's toplevel window.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace gui_test {

struct WindowFacts {
  unsigned long id = 0;
  std::string title;  // _NET_WM_NAME
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;  // WM_NORMAL_HINTS
  std::optional<std::pair<int, int>> max_size;
};

// Waits until a mapped toplevel of process `pid` (by _NET_WM_PID) is on $DISPLAY.
std::optional<WindowFacts> wait_for_window(pid_t pid, std::chrono::milliseconds timeout);

// Asks the window to close as a window manager would (WM_DELETE_WINDOW).
bool request_close(unsigned long window);

}  // namespace gui_test
