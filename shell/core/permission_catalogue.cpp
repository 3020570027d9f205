/*
 * Builds the shell's built-in permission catalogue from fixed command lists and expands a named
 * permission into command keys. Each extension manifest gets an "allow-" and a "deny-" permission
 * per command and a "default" set naming the allow permissions of its default commands; the "core"
 * manifest holds only a default set made of other manifests' defaults. Expansion splits a name at
 * its last ":" into manifest and identifier, resolves sets member by member, recursing through
 * qualified names, and appends each permission's commands as "plugin:extension|command" keys in
 * member order.
 */
#include "shell/core/permission_catalogue.hpp"

#include <array>
#include <span>

namespace shell {
namespace {

using Names = std::span<const std::string_view>;

// Commands in `in_default` get permissions and are also listed, as "allow-" names, in the
// manifest's default set; those in `others` get permissions only. So for "core:app", "allow-exit"
// exists but "core:app:default" does not grant it.
struct ManifestCommands {
  std::string_view name;
  Names in_default;  // in the order of the default set
  Names others;
};

// These commands form core:app's default set; app_others holds the app commands left out of it.
constexpr std::array<std::string_view, 8> app_default{
    "bundle_type",       "identifier",      "name",
    "register_listener", "remove_listener", "supports_multiple_windows",
    "toolkit_version",   "version",
};
constexpr std::array<std::string_view, 8> app_others{
    "app_hide",
    "app_show",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "remove_data_store",
    "set_app_theme",
    "set_dock_visibility",
};
constexpr std::array<std::string_view, 4> event_default{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> image_default{"from_bytes", "from_path", "new", "rgba",
                                                        "size"};
constexpr std::array<std::string_view, 22> menu_default{
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
constexpr std::array<std::string_view, 8> path_default{
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
constexpr std::array<std::string_view, 1> resources_default{"close"};
constexpr std::array<std::string_view, 12> tray_default{
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
constexpr std::array<std::string_view, 4> webview_default{
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
constexpr std::array<std::string_view, 14> webview_others{
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_show",
};
// Commands that read window or monitor state, plus internal_toggle_maximize.
constexpr std::array<std::string_view, 28> window_default{
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title",
};
// Commands that change or act on a window.
constexpr std::array<std::string_view, 51> window_others{
    "center",
    "close",
    "create",
    "destroy",
    "hide",
    "maximize",
    "minimize",
    "request_user_attention",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_resize_increments",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// The order of this default set numbers the URL scopes of a grant that takes it whole.
constexpr std::array<std::string_view, 5> http_default{"fetch", "fetch_cancel", "fetch_send",
                                                       "fetch_read_body", "fetch_cancel_body"};
constexpr std::array<std::string_view, 17> notification_default{
    "batch",
    "cancel",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_listener",
    "remove_active",
    "remove_listener",
    "request_permission",
    "show",
};

// The names here become the catalogue keys; an empty `others` means every command of that manifest
// is in its default set.
constexpr std::array<ManifestCommands, 11> extension_manifests{{
    {"core:app", app_default, app_others},
    {"core:event", event_default, {}},
    {"core:image", image_default, {}},
    {"core:menu", menu_default, {}},
    {"core:path", path_default, {}},
    {"core:resources", resources_default, {}},
    {"core:tray", tray_default, {}},
    {"core:webview", webview_default, webview_others},
    {"core:window", window_default, window_others},
    {"http", http_default, {}},
    {"notification", notification_default, {}},
}};

// "core:default" gathers the built-in extensions' defaults, in this order.
constexpr std::array<std::string_view, 9> core_default{
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Permission identifiers use dashes where commands use underscores: "set_always_on_top" becomes
// "set-always-on-top".
std::string permission_suffix(std::string_view command) {
  std::string suffix(command);
  for (char& c : suffix)
    if (c == '_') c = '-';
  return suffix;
}

// Each permission keeps the command name with underscores, so the keys built at expansion use the
// underscored form. emplace leaves an existing identifier unchanged, so a command listed twice
// keeps its first pair.
void add_command(Manifest& manifest, std::string_view command) {
  const std::string suffix = permission_suffix(command);
  const std::string allow = "allow-" + suffix;
  const std::string deny = "deny-" + suffix;
  manifest.permissions.emplace(allow, Permission{allow, {std::string(command)}, {}});
  manifest.permissions.emplace(deny, Permission{deny, {}, {std::string(command)}});
}

// The default set lists only identifiers local to this manifest, such as "allow-fetch", which
// expand_in resolves without a ":".
Manifest make_manifest(const ManifestCommands& commands) {
  Manifest manifest;
  // The set is created even when in_default is empty, so every manifest built here answers to
  // "default".
  manifest.default_set = PermissionSet{"default", "", {}};
  for (auto command : commands.in_default) {
    add_command(manifest, command);
    manifest.default_set->permissions.push_back("allow-" + permission_suffix(command));
  }
  for (auto command : commands.others) add_command(manifest, command);
  return manifest;
}

// Checked only in expand; depth rises by one for each set member followed, whether that member is
// qualified or local.
constexpr int max_nesting = 8;

std::optional<std::string> expand(const PermissionCatalogue& catalogue, std::string_view name,
                                  ExpandedPermission& out, int depth);

std::optional<std::string> expand_in(const PermissionCatalogue& catalogue,
                                     std::string_view manifest_name, const Manifest& manifest,
                                     std::string_view identifier, ExpandedPermission& out,
                                     int depth) {
  // The identifier "default" reaches the manifest's default set before any permission set of the
  // same name; any other identifier is looked up as a set first and then as a single permission.
  const PermissionSet* set = nullptr;
  if (identifier == "default" && manifest.default_set) {
    set = &*manifest.default_set;
  } else if (auto found = manifest.permission_sets.find(identifier);
             found != manifest.permission_sets.end()) {
    set = &found->second;
  }
  if (set) {
    for (const auto& member : set->permissions) {
      // A member with a ":" names another manifest and goes through expand; otherwise it is an
      // identifier of this same manifest. An error from any member stops the walk and is returned,
      // leaving what earlier members added in `out`.
      auto error = member.find(':') != std::string::npos
                       ? expand(catalogue, member, out, depth + 1)
                       : expand_in(catalogue, manifest_name, manifest, member, out, depth + 1);
      if (error) return error;
    }
    return std::nullopt;
  }
  auto permission = manifest.permissions.find(identifier);
  if (permission == manifest.permissions.end())
    return "unknown permission " + std::string(manifest_name) + ":" + std::string(identifier);
  // For "core:window" the extension is "window", so "allow-set-title" adds
  // "plugin:window|set_title" to the allowed keys; a "deny-" permission adds to the denied keys
  // instead.
  const auto extension = manifest_extension(manifest_name);
  for (const auto& command : permission->second.commands_allow)
    out.allowed.push_back(command_key(extension, command));
  for (const auto& command : permission->second.commands_deny)
    out.denied.push_back(command_key(extension, command));
  return std::nullopt;
}

std::optional<std::string> expand(const PermissionCatalogue& catalogue, std::string_view name,
                                  ExpandedPermission& out, int depth) {
  // With max_nesting at 8, a name reached at depth 9 fails; the top-level name starts at depth 0.
  if (depth > max_nesting) return "permission sets nest too deep at " + std::string(name);
  // Splitting at the last ":" keeps a manifest name that contains its own ":" whole:
  // "core:path:default" gives manifest "core:path" and identifier "default", while "core:default"
  // gives "core" and "default".
  const auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return "unknown permission " + std::string(name);
  const auto manifest_name = name.substr(0, colon);
  const auto manifest = catalogue.find(manifest_name);
  if (manifest == catalogue.end())
    return "unknown permission manifest " + std::string(manifest_name);
  return expand_in(catalogue, manifest_name, manifest->second, name.substr(colon + 1), out, depth);
}

}  // namespace

std::string command_key(std::string_view extension, std::string_view command) {
  std::string key = "plugin:";
  key += extension;
  key += '|';
  key += command;
  return key;
}

std::string_view manifest_extension(std::string_view manifest_name) {
  // A name without the prefix, such as "http", is returned unchanged.
  if (manifest_name.starts_with("core:")) manifest_name.remove_prefix(5);
  return manifest_name;
}

// "core" has no permissions of its own; expanding "core:default" walks core_default in order, each
// member by its qualified name, so its keys come path first and tray last.
PermissionCatalogue shell_permission_catalogue() {
  PermissionCatalogue catalogue;
  Manifest core;
  core.default_set = PermissionSet{"default", "", {}};
  for (auto member : core_default) core.default_set->permissions.emplace_back(member);
  catalogue.emplace("core", std::move(core));
  for (const auto& commands : extension_manifests)
    catalogue.emplace(std::string(commands.name), make_manifest(commands));
  return catalogue;
}

std::expected<ExpandedPermission, std::string> expand_permission(
    const PermissionCatalogue& catalogue, std::string_view name) {
  ExpandedPermission out;
  // Expansion starts at depth 0; on error the partly filled result is dropped and only the message
  // is returned.
  if (auto error = expand(catalogue, name, out, 0)) return std::unexpected(std::move(*error));
  return out;
}

}  // namespace shell
