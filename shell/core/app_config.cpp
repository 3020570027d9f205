/*
 * Equality for the application record: configuration parts and package info compare by value, the
 * window icon by its size and pixel bytes, and asset providers by whether they serve the very same
 * stored tables. same_asset_tables walks both providers' file lists in step and, for pages, their
 * script digests, comparing spans and strings by address and length rather than by content.
 */
#include "shell/core/app_config.hpp"

#include <algorithm>

namespace shell {
namespace {

bool same_span(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.data() == b.data() && a.size() == b.size();
}

bool same_text(std::string_view a, std::string_view b) {
  return a.data() == b.data() && a.size() == b.size();
}

bool is_page(std::string_view path) { return path.ends_with(".html"); }

}  // namespace

bool operator==(const WindowIcon& a, const WindowIcon& b) {
  return a.width == b.width && a.height == b.height && std::ranges::equal(a.rgba, b.rgba);
}

// Both null, or the same object, count as the same; one null does not. The lists are compared
// position by position, so equal files listed in another order count as different tables.
bool same_asset_tables(const AssetProvider* a, const AssetProvider* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const auto fa = a->iter();
  const auto fb = b->iter();
  if (fa.size() != fb.size()) return false;
  for (std::size_t i = 0; i < fa.size(); ++i) {
    if (fa[i].first != fb[i].first || !same_span(fa[i].second, fb[i].second)) return false;
    // Only ".html" paths carry digests worth comparing; other files are settled by their stored
    // bytes alone.
    if (!is_page(fa[i].first)) continue;
    const auto da = a->csp_digests(fa[i].first);
    const auto db = b->csp_digests(fb[i].first);
    if (!std::ranges::equal(da, db, same_text)) return false;
  }
  return true;
}

bool operator==(const AppConfig& a, const AppConfig& b) {
  return a.config == b.config && a.default_window_icon == b.default_window_icon &&
         a.package_info == b.package_info && same_asset_tables(a.assets.get(), b.assets.get());
}

}  // namespace shell
