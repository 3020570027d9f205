#pragma once
// The web context a window's webview lives in: where its website data is stored, and the shell's
// URI scheme.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shell/core/asset_provider.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

struct WebsiteStorage {
  // Absent: nothing is written to disk.
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
  std::optional<std::string> proxy_url;
};

GObjectPtr<WebKitWebContext> make_web_context(const WebsiteStorage& storage,
                                              const AssetProvider& assets, std::string policy);

}  // namespace shell::gtk
