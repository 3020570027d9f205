/*
 * Classifies addresses against the shell's own origin and turns a window's configured url into the
 * address it loads.
 */
#include "shell/core/app_origin.hpp"

namespace shell {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool has_scheme(std::string_view url) {
  const auto colon = url.find(':');
  // The scheme runs to the first colon and must be a letter followed by letters, digits, "+", "-"
  // or ".": "C:/x" has one, while "index.html?x=a:b" does not because "?" stops it.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return false;
  for (std::size_t i = 1; i < colon; ++i)
    if (!is_scheme_char(url[i])) return false;
  return true;
}

}  // namespace

bool is_app_url(std::string_view url) {
  if (!url.starts_with(app_origin)) return false;
  const auto rest = url.substr(app_origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string window_start_url(std::string_view url) {
  if (has_scheme(url)) return std::string(url);
  while (url.starts_with('/')) url.remove_prefix(1);
  std::string out(app_origin);
  out += '/';
  out += url;
  return out;
}

}  // namespace shell
