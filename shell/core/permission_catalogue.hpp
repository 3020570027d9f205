#pragma once
// The shell's permission catalogue: one manifest per extension ("core:window", "http", ...),
// each with an "allow-" and a "deny-" permission per command and a "default" set, and the
// expansion of a named permission or set into command keys.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers of this manifest ("allow-fetch") or qualified names ("core:path:default").
  std::vector<std::string> permissions;
};

struct Manifest {
  std::map<std::string, Permission, std::less<>> permissions;
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
};

// Keyed by manifest name.
using PermissionCatalogue = std::map<std::string, Manifest, std::less<>>;

// "plugin:" + extension + "|" + command.
std::string command_key(std::string_view extension, std::string_view command);

// The extension whose commands a manifest describes: its name without "core:".
std::string_view manifest_extension(std::string_view manifest_name);

PermissionCatalogue shell_permission_catalogue();

struct ExpandedPermission {
  std::vector<std::string> allowed;  // command keys, in member order
  std::vector<std::string> denied;
};

// Expands "manifest:identifier" (a permission or a set, sets recursively).
std::expected<ExpandedPermission, std::string> expand_permission(
    const PermissionCatalogue& catalogue, std::string_view name);

}  // namespace shell
