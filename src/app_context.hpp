#pragma once
// Parlimo's compiled application configuration.

#include <string>
#include <string_view>

#include "shell/core/app_config.hpp"
#include "shell/core/embedded_assets.hpp"

namespace parlimo {

// Names the application's per-user directories.
inline constexpr std::string_view app_identifier = "com.veyrac.parlimo";

// The content security policy sent with every page.
std::string content_security_policy();

// The whole configuration record from constants and the embedded frontend; the same value on
// every run. A version text that does not parse is a fatal failure.
shell::AppConfig app_context(const shell::EmbeddedAssets& assets);

}  // namespace parlimo
