#pragma once
// The shell's own URI scheme: the application's pages and files, served from its asset provider
// under its content security policy.

#include <webkit2/webkit2.h>

#include <string>

#include "shell/core/asset_provider.hpp"

namespace shell::gtk {

// Registers the scheme on `context`. The provider must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetProvider& provider,
                           std::string policy);

}  // namespace shell::gtk
