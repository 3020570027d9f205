#pragma once
// The shell's own URI scheme and host: the address of the application's pages.

#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "app://localhost";

// A page of the application itself: the shell's scheme and host, with any path, query or
// fragment. Everything else (another host, a port, another scheme) is remote.
bool is_app_url(std::string_view url);

// The address a window loads: an application-relative path ("index.html") becomes an address on
// the shell's own origin; an absolute address ("https://...") is kept as it is.
std::string window_start_url(std::string_view url);

}  // namespace shell
