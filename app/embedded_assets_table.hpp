#pragma once
// Parlimo's frontend as compiled into the program (generated from the frontend's build folder
// by tools/embed_frontend; target `embedded_assets`).

#include "shell/core/embedded_assets.hpp"

namespace parlimo {

extern const shell::EmbeddedAssets embedded_assets;

}  // namespace parlimo
