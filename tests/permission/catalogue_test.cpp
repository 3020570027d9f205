/*
 * Checks the built-in permission catalogue against fixed expectations: the number and order of
 * manifests, one allow and one deny permission per command, the contents of each default set, the
 * commands outside those sets, and how expand_permission turns identifiers into
 * plugin:name|command strings. catalogue() builds the catalogue once and every test shares it.
 * commands_of flattens a manifest into sorted command names, default_commands into the default
 * set's commands in member order, and the tests compare those lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "shell/core/permission_catalogue.hpp"

namespace {

using shell::PermissionCatalogue;

// A function-local static: built on first use, then reused by every test.
const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue value = shell::shell_permission_catalogue();
  return value;
}

// Deny permissions have an empty commands_allow, as the allow-and-deny test checks, so each
// command is listed once and the sorted result can be compared directly.
std::vector<std::string> commands_of(const shell::Manifest& manifest) {
  std::vector<std::string> commands;
  for (const auto& [id, permission] : manifest.permissions)
    for (const auto& command : permission.commands_allow) commands.push_back(command);
  std::sort(commands.begin(), commands.end());
  return commands;
}

// Keeps member order rather than sorting. at() throws if a member is not one of this manifest's
// own permissions, so this is used only on manifests whose members are local permission names.
std::vector<std::string> default_commands(const shell::Manifest& manifest) {
  std::vector<std::string> commands;
  for (const auto& member : manifest.default_set->permissions)
    for (const auto& command : manifest.permissions.at(member).commands_allow)
      commands.push_back(command);
  return commands;
}

struct ManifestCounts {
  const char* name;
  std::size_t commands;
  std::size_t default_members;
};

// Each command has an allow and a deny permission, so the permission count is twice the command
// count: 187 commands give 374 permissions. core has no commands; its 9 members are other
// manifests' default sets.
TEST(PermissionCatalogue, HoldsTwelveManifestsWithTheirCounts) {
  const ManifestCounts expected[] = {
      {"core", 0, 9},           {"core:app", 16, 8},   {"core:event", 4, 4},
      {"core:image", 5, 5},     {"core:menu", 22, 22}, {"core:path", 8, 8},
      {"core:resources", 1, 1}, {"core:tray", 12, 12}, {"core:webview", 18, 4},
      {"core:window", 79, 28},  {"http", 5, 5},        {"notification", 17, 17},
  };
  ASSERT_EQ(catalogue().size(), 12u);
  std::size_t commands = 0;
  std::size_t permissions = 0;
  auto manifest = catalogue().begin();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    // The map is walked in key order, so expected is listed in byte order; ASSERT stops at the
    // first mismatch, before the iterator moves past a wrong entry.
    ASSERT_EQ(manifest->first, e.name);  // byte order is the building order
    EXPECT_EQ(commands_of(manifest->second).size(), e.commands);
    EXPECT_EQ(manifest->second.permissions.size(), 2 * e.commands);
    ASSERT_TRUE(manifest->second.default_set);
    EXPECT_EQ(manifest->second.default_set->identifier, "default");
    EXPECT_EQ(manifest->second.default_set->description, "");
    EXPECT_EQ(manifest->second.default_set->permissions.size(), e.default_members);
    EXPECT_TRUE(manifest->second.permission_sets.empty());
    commands += commands_of(manifest->second).size();
    permissions += manifest->second.permissions.size();
    ++manifest;
  }
  EXPECT_EQ(commands, 187u);
  EXPECT_EQ(permissions, 374u);
}

TEST(PermissionCatalogue, EveryCommandHasAnAllowAndADenyPermission) {
  for (const auto& [name, manifest] : catalogue()) {
    for (const auto& command : commands_of(manifest)) {
      std::string suffix = command;
      // Identifiers use hyphens where command names use underscores: fetch_cancel gives
      // allow-fetch-cancel and deny-fetch-cancel.
      std::replace(suffix.begin(), suffix.end(), '_', '-');
      SCOPED_TRACE(name + ":" + suffix);
      const auto& allow = manifest.permissions.at("allow-" + suffix);
      EXPECT_EQ(allow.identifier, "allow-" + suffix);
      EXPECT_EQ(allow.commands_allow, std::vector<std::string>{command});
      EXPECT_TRUE(allow.commands_deny.empty());
      const auto& deny = manifest.permissions.at("deny-" + suffix);
      EXPECT_TRUE(deny.commands_allow.empty());
      EXPECT_EQ(deny.commands_deny, std::vector<std::string>{command});
    }
  }
}

TEST(PermissionCatalogue, DefaultSetsNameTheirMembers) {
  EXPECT_EQ(catalogue().at("core").default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(catalogue().at("http").default_set->permissions,
            (std::vector<std::string>{"allow-fetch", "allow-fetch-cancel", "allow-fetch-send",
                                      "allow-fetch-read-body", "allow-fetch-cancel-body"}));
  // The version of the shell itself is reported by the app manifest's toolkit_version.
  EXPECT_EQ(default_commands(catalogue().at("core:app")),
            (std::vector<std::string>{"bundle_type", "identifier", "name", "register_listener",
                                      "remove_listener", "supports_multiple_windows",
                                      "toolkit_version", "version"}));
}

TEST(PermissionCatalogue, CommandsOutsideTheDefaultSets) {
  // Commands of the manifest that no default member allows, in sorted order because commands_of
  // sorts. For core:window, 79 commands minus 28 defaults leaves 51.
  const auto outside = [](const char* name) {
    const auto& manifest = catalogue().at(name);
    const auto defaults = default_commands(manifest);
    std::vector<std::string> others;
    for (const auto& command : commands_of(manifest))
      if (std::find(defaults.begin(), defaults.end(), command) == defaults.end())
        others.push_back(command);
    return others;
  };
  EXPECT_EQ(outside("core:app"),
            (std::vector<std::string>{"app_hide", "app_show", "default_window_icon", "exit",
                                      "fetch_data_store_identifiers", "remove_data_store",
                                      "set_app_theme", "set_dock_visibility"}));
  // 18 webview commands minus 4 defaults leaves 14.
  EXPECT_EQ(outside("core:webview").size(), 14u);
  const auto window = outside("core:window");
  ASSERT_EQ(window.size(), 51u);
  EXPECT_EQ(std::vector<std::string>(window.begin(), window.begin() + 3),
            (std::vector<std::string>{"center", "close", "create"}));
  EXPECT_EQ(std::vector<std::string>(window.end() - 2, window.end()),
            (std::vector<std::string>{"unmaximize", "unminimize"}));
  EXPECT_NE(std::find(window.begin(), window.end(), "set_content_protected"), window.end());
  for (const char* name : {"core:event", "core:menu", "http", "notification"})
    EXPECT_TRUE(outside(name).empty()) << name;
}

TEST(PermissionCatalogue, ExpandsNamedPermissionsAndSets) {
  // core:default expands through its nine member sets into 92 strings. core:path:default comes
  // first, and the set comparison below shows there are no duplicates.
  auto core = shell::expand_permission(catalogue(), "core:default");
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(core->allowed.size(), 92u);
  EXPECT_EQ(core->allowed.front(), "plugin:path|basename");  // core:path:default comes first
  EXPECT_EQ(std::set<std::string>(core->allowed.begin(), core->allowed.end()).size(), 92u);

  auto http = shell::expand_permission(catalogue(), "http:default");
  ASSERT_TRUE(http);
  EXPECT_EQ(http->allowed,
            (std::vector<std::string>{"plugin:http|fetch", "plugin:http|fetch_cancel",
                                      "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                                      "plugin:http|fetch_cancel_body"}));

  // A manifest name such as core:window gives the prefix plugin:window, and the permission suffix
  // turns back into the underscored command.
  auto one = shell::expand_permission(catalogue(), "core:window:allow-set-content-protected");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->allowed, std::vector<std::string>{"plugin:window|set_content_protected"});
  // A deny permission fills only denied, never allowed.
  auto deny = shell::expand_permission(catalogue(), "core:window:deny-close");
  ASSERT_TRUE(deny);
  EXPECT_TRUE(deny->allowed.empty());
  EXPECT_EQ(deny->denied, std::vector<std::string>{"plugin:window|close"});

  // An unknown command, an unknown manifest, and a bare set name with no manifest prefix are each
  // refused.
  for (const char* unknown : {"core:window:allow-fly", "nowhere:default", "default"})
    EXPECT_FALSE(shell::expand_permission(catalogue(), unknown)) << unknown;
}

}  // namespace
