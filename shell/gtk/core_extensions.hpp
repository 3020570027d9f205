#pragma once
// The shell's own extensions (app, window, path, event), initialised before the application's.

#include <memory>
#include <string>
#include <vector>

#include "shell/core/app_config.hpp"
#include "shell/core/extension.hpp"

namespace shell::gtk {

// `config` gives what the host passed to init does not carry: the application's version.
std::vector<std::unique_ptr<Extension>> make_core_extensions(const ShellConfig& config);

// Each answers the granted read-only commands that mean something on GTK; every other command
// is "Command CMD not found".
std::unique_ptr<Extension> make_app_extension(std::string version);
std::unique_ptr<Extension> make_window_extension();
std::unique_ptr<Extension> make_path_extension();
std::unique_ptr<Extension> make_event_extension();

}  // namespace shell::gtk
