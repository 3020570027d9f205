#pragma once
// The record an application hands to the shell: what to show, how to serve it and what the page
// may call. Built once before the shell starts, never changed afterwards.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/asset_provider.hpp"
#include "shell/core/command_call.hpp"
#include "shell/core/permission_table.hpp"
#include "shell/core/semver.hpp"

namespace shell {

inline constexpr std::string_view default_window_title = "Application";

enum class Theme { light, dark };

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// One window and its webview. Every option starts at the shell's default; sizes are logical
// pixels.
struct WindowConfig {
  std::string label = "main";
  bool create = true;  // opened when the application starts
  // A page of the application ("index.html") or an absolute external address.
  std::string url = "index.html";
  std::string title = std::string(default_window_title);

  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;

  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  std::optional<Theme> theme;

  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  std::optional<bool> devtools;  // absent: on in debug builds only
  bool incognito = false;
  bool javascript_disabled = false;
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy_url;
  std::optional<std::filesystem::path> data_directory;  // absent: the application's data dir
  std::optional<Rgba> background_color;

  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // one policy text, sent with every page
  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

// Values for packaging the application; the running shell reads none of them.
struct PackagingConfig {
  std::vector<std::string> icons;
  std::string minimum_system_version;
  std::string mobile_minimum_system_version;
  std::string bundle_version;
  friend bool operator==(const PackagingConfig&, const PackagingConfig&) = default;
};

// The shell's configuration proper.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user directories
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string frontend_dist;  // where the build took the frontend from
  PackagingConfig bundle;
  std::map<std::string, Json> extension_settings;  // keyed by extension name
  friend bool operator==(const ShellConfig&, const ShellConfig&) = default;
};

// 8-bit RGBA pixels, rows from the top, referenced in place.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowIcon& a, const WindowIcon& b);
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

struct AppConfig {
  ShellConfig config;
  std::unique_ptr<AssetProvider> assets;
  WindowIcon default_window_icon;
  PackageInfo package_info;
  // Held through a pointer so the table may keep its own lock.
  std::unique_ptr<PermissionTable> permission_table;

  // The configuration parts by value, the asset providers by the identity of the tables they
  // serve. The permission tables are not compared.
  friend bool operator==(const AppConfig& a, const AppConfig& b);
};

// Whether two providers serve the very same stored files and digests (not equal copies).
bool same_asset_tables(const AssetProvider* a, const AssetProvider* b);

}  // namespace shell
