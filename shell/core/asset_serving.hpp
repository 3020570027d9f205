#pragma once
// How the shell answers a request on its own URI scheme from the asset provider. Pure: no
// state, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/asset_provider.hpp"

namespace shell {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // pages only
  std::string access_control_allow_origin;             // the page's own origin
  std::vector<std::uint8_t> body;
};

// The path a request names: `url` cut at the first "?" or "#", without `origin` and one
// trailing "/", percent-decoded (invalid UTF-8 replaced), without its leading "/";
// "index.html" when nothing is left.
std::string asset_request_path(std::string_view url, std::string_view origin);

// `url` is the full request URL ("app://localhost/assets/x.js?v=1"), `origin` the page's
// origin ("app://localhost"), `policy` the compiled content security policy text.
AssetResponse serve_asset(std::string_view url, std::string_view origin,
                          const AssetProvider& provider, std::string_view policy);

}  // namespace shell
