#pragma once
// The application's open windows by label, for the shell's window commands. Main thread only.

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk {

struct OpenWindow {
  std::string label;
  GtkWindow* window = nullptr;
  // What GTK cannot be asked afterwards.
  bool maximizable = true;
  bool minimizable = true;
  bool always_on_top = false;
};

void add_open_window(OpenWindow window);
void remove_open_window(GtkWindow* window);
const OpenWindow* find_open_window(std::string_view label);
std::vector<std::string> open_window_labels();

}  // namespace shell::gtk
