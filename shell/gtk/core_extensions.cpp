/*
 * Makes the shell's own extensions in a fixed order (app, window, path, event), and only the app
 * extension gets the configured version.
 */
#include "shell/gtk/core_extensions.hpp"

namespace shell::gtk {

std::vector<std::unique_ptr<Extension>> make_core_extensions(const ShellConfig& config) {
  std::vector<std::unique_ptr<Extension>> extensions;
  extensions.push_back(make_app_extension(config.version));
  extensions.push_back(make_window_extension());
  extensions.push_back(make_path_extension());
  extensions.push_back(make_event_extension());
  return extensions;
}

}  // namespace shell::gtk
