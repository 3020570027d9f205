/*
 * Keeps the open windows in one process-wide list, created on first use and shared by the add,
 * remove, find and list calls. Entries keep insertion order. remove_open_window erases every entry
 * for that window. A pointer from find_open_window is invalidated by the next add or remove.
 */
#include "shell/gtk/open_windows.hpp"

#include <algorithm>

namespace shell::gtk {
namespace {

std::vector<OpenWindow>& windows() {
  static std::vector<OpenWindow> open;
  return open;
}

}  // namespace

void add_open_window(OpenWindow window) { windows().push_back(std::move(window)); }

void remove_open_window(GtkWindow* window) {
  std::erase_if(windows(), [window](const OpenWindow& w) { return w.window == window; });
}

const OpenWindow* find_open_window(std::string_view label) {
  const auto& open = windows();
  const auto it = std::find_if(open.begin(), open.end(),
                               [label](const OpenWindow& w) { return w.label == label; });
  return it == open.end() ? nullptr : &*it;
}

std::vector<std::string> open_window_labels() {
  std::vector<std::string> labels;
  for (const auto& w : windows()) labels.push_back(w.label);
  return labels;
}

}  // namespace shell::gtk
