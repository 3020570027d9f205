/*
 * Builds the permission table from a fixed list of catalogue items. Each item expands to its
 * allowed command keys, and keys from the URL-scoped item get scope ids 1, 2 and so on in
 * expansion order. Every key is granted to the window "main". Each scope id then gets the two
 * fetch URL patterns as its allow list and an empty scope store. An item that fails to expand, or
 * a window pattern that fails to compile, aborts the process.
 */
#include "src/permission_grant.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "src/fatal.hpp"

namespace parlimo {
namespace {

// The catalogue items the grant is made of; the one with the URL scope gives each of its
// commands a scope of its own, numbered from 1 in the item's member order.
struct GrantItem {
  std::string_view permission;
  bool with_url_scope;
};

constexpr GrantItem grant_items[] = {
    {"core:default", false},
    {"http:default", true},
    {"notification:default", false},
    {"core:window:allow-set-content-protected", false},
};

constexpr std::string_view granted_window = "main";

}  // namespace

std::array<std::string, 2> fetch_url_patterns(std::string_view service_origin,
                                              std::string_view onion_host) {
  return {std::string(service_origin) + "/*", "http://" + std::string(onion_host) + "/*"};
}

std::array<std::string, 2> fetch_url_patterns() {
  return fetch_url_patterns(build_settings::service_origin, build_settings::onion_host);
}

shell::PermissionTable permission_table() {
  return permission_table(build_settings::service_origin, build_settings::onion_host);
}

shell::PermissionTable permission_table(std::string_view service_origin,
                                        std::string_view onion_host) {
  shell::PermissionTable table;
  table.catalogue = shell::shell_permission_catalogue();

  // Pairs of command key and optional scope id. When two items yield the same key, sorting puts
  // the unscoped pair first, since nullopt orders below any id, so insert_or_assign keeps the
  // scoped one.
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> keys;
  std::uint64_t next_scope_id = 1;
  for (const auto& item : grant_items) {
    auto expanded = shell::expand_permission(table.catalogue, item.permission);
    if (!expanded) fatal_on_this_thread(expanded.error());
    for (auto& key : expanded->allowed) {
      std::optional<std::uint64_t> scope_id;
      if (item.with_url_scope) scope_id = next_scope_id++;
      keys.emplace_back(std::move(key), scope_id);
    }
  }
  std::sort(keys.begin(), keys.end());

  for (auto& [key, scope_id] : keys) {
    // Compiled anew for each key because each entry takes its own pattern by move.
    auto window = shell::LabelPattern::compile(granted_window);
    if (!window)
      fatal_on_this_thread("the window pattern \"" + std::string(granted_window) +
                           "\" does not compile: " + window.error());
    shell::GrantEntry entry;
    entry.scope_id = scope_id;
    entry.windows.push_back(std::move(*window));
    std::vector<shell::GrantEntry> entries;
    entries.push_back(std::move(entry));
    table.granted_commands.insert_or_assign(std::move(key), std::move(entries));
  }

  const auto patterns = fetch_url_patterns(service_origin, onion_host);
  // Ids run from 1 to next_scope_id - 1. If the URL item expanded to three keys, ids 1, 2 and 3
  // each get both patterns.
  for (std::uint64_t id = 1; id < next_scope_id; ++id) {
    shell::ScopeLists scope;
    for (const auto& pattern : patterns)
      scope.allow.push_back(shell::Json::object({{"url", pattern}}));
    table.http_scope.emplace(id, std::move(scope));
  }
  for (const auto& [id, scope] : table.http_scope)
    table.scope_cache.emplace(id, shell::ScopeStore{});
  table.has_app_permissions = false;
  return table;
}

}  // namespace parlimo
