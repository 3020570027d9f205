#pragma once
// The shell's own extensions (app, window, path, event), initialised before the application's.

#include <memory>
#include <vector>

#include "shell/core/extension.hpp"

namespace shell::gtk {

std::vector<std::unique_ptr<Extension>> make_core_extensions();

// Each answers the granted read-only commands that mean something on GTK; every other command
// is "Command CMD not found".
std::unique_ptr<Extension> make_app_extension();
std::unique_ptr<Extension> make_window_extension();
std::unique_ptr<Extension> make_path_extension();
std::unique_ptr<Extension> make_event_extension();

}  // namespace shell::gtk
