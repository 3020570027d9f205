/*
 * Builds a WebKit web context from the storage settings. It uses a persistent data manager rooted
 * at the data directory, or an ephemeral one, adds an optional custom proxy, and registers the
 * shell's asset scheme serving `assets` under `policy`.
 */
#include "shell/gtk/web_context.hpp"

#include "shell/gtk/asset_scheme.hpp"

namespace shell::gtk {

GObjectPtr<WebKitWebContext> make_web_context(const WebsiteStorage& storage,
                                              const AssetProvider& assets, std::string policy) {
  GObjectPtr<WebKitWebsiteDataManager> manager;
  if (storage.data_dir) {
    const std::string data = storage.data_dir->string();
    // Without its own cache directory, the cache shares the data directory.
    const std::string cache = storage.cache_dir ? storage.cache_dir->string() : data;
    manager = adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  } else {
    manager = adopt(webkit_website_data_manager_new_ephemeral());
  }
  if (storage.proxy_url) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(storage.proxy_url->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager.get(),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  register_asset_scheme(context.get(), assets, std::move(policy));
  return context;
}

}  // namespace shell::gtk
