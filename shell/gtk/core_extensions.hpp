#pragma once
// The shell's own extensions (app, window, path, event), initialised before the application's.

#include <memory>
#include <vector>

#include "shell/core/extension.hpp"

namespace shell::gtk {

std::vector<std::unique_ptr<Extension>> make_core_extensions();

}  // namespace shell::gtk
