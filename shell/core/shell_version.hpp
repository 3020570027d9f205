#pragma once
// The version of the webview shell itself, as the page can ask for it.

#include <string_view>

namespace shell {

inline constexpr std::string_view shell_version = "0.1.0";

}  // namespace shell
