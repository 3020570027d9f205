#include "shell/gtk/core_extensions.hpp"

namespace shell::gtk {

// None yet: "plugin:app|...", "plugin:window|..." and the like answer "plugin NAME not found".
std::vector<std::unique_ptr<Extension>> make_core_extensions() { return {}; }

}  // namespace shell::gtk
