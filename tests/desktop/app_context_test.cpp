/*
 * Checks the record that app_context builds from the embedded asset table. This covers the exact
 * policy text and its directive order, identity, packaging and package information, and a single
 * main window that differs from the shell's window defaults in five fields. It also covers icon
 * and asset bytes referenced in place, and equal records across environments. Every test builds
 * its own record. Records are plain values: edits to one reach neither its other fields nor a
 * later record, and == compares them whole.
 */
#include "src/app_context.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/embedded_assets_table.hpp"
#include "build_settings.hpp"
#include "icons/window_icon.hpp"

namespace parlimo {
namespace {

// Splits on every occurrence of sep and keeps empty pieces, so the result always has at least one
// part. For example, "a; b" with "; " gives {"a", "b"}, and text without sep gives itself.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each search resumes just past the previous separator.
  for (auto at = text.find(sep); at != std::string::npos; at = text.find(sep, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

TEST(AppContext, PolicyTextIsExact) {
  const std::string expected =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self' ipc: " +
      std::string(build_settings::ipc_origin) + " " + std::string(build_settings::service_origin) +
      "; worker-src 'self' blob:";
  const auto record = app_context(embedded_assets);
  ASSERT_TRUE(record.config.security.csp);
  EXPECT_EQ(*record.config.security.csp, expected);
  // The record's policy and content_security_policy() must agree with each other and with this
  // text.
  EXPECT_EQ(content_security_policy(), expected);

  const auto directives = split(expected, "; ");
  ASSERT_EQ(directives.size(), 6u);
  const char* names[] = {"default-src", "script-src",  "style-src",
                         "img-src",     "connect-src", "worker-src"};
  // The six directives keep this fixed order.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(directives[i].starts_with(names[i]));
  // Index 4 is connect-src, which lists the IPC and service origins but must not contain the onion
  // host.
  EXPECT_EQ(directives[4].find(build_settings::onion_host), std::string::npos);
  EXPECT_TRUE(build_settings::ipc_origin.starts_with("http://"));
  EXPECT_TRUE(build_settings::service_origin.starts_with("https://"));
}

TEST(AppContext, IdentityPackagingAndPackageInformation) {
  const auto record = app_context(embedded_assets);
  const auto& c = record.config;
  EXPECT_EQ(c.product_name, "Parlimo");
  EXPECT_EQ(c.version, "0.6.2");
  EXPECT_EQ(c.identifier, "com.veyrac.parlimo");
  EXPECT_EQ(c.frontend_dist, "../../app/dist-native");
  EXPECT_EQ(c.bundle.icons, std::vector<std::string>({"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  EXPECT_EQ(c.bundle.minimum_system_version, "10.13");
  EXPECT_EQ(c.bundle.mobile_minimum_system_version, "15.0");
  EXPECT_EQ(c.bundle.bundle_version, "1");
  EXPECT_TRUE(c.extension_settings.empty());

  const auto& p = record.package_info;
  EXPECT_EQ(p.name, "Parlimo");
  EXPECT_EQ(p.version, (shell::SemVer{0, 6, 2, {}, {}}));
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.description, "Parlimo desktop \xE2\x80\x94 Sablemark protocol by Veyrac");
  EXPECT_EQ(p.package_name, "parlimo");
  EXPECT_NE(p.authors.find('@'), std::string_view::npos) << "a contact address";

  // The title is the product name, not the version; the version text and the parsed version
  // agree.
  EXPECT_EQ(c.windows.at(0).title, c.product_name);
  // The version text must also reparse to the same SemVer as the package information.
  EXPECT_NE(c.windows.at(0).title, c.version);
  const auto reparsed = shell::SemVer::parse(c.version);
  ASSERT_TRUE(reparsed) << reparsed.error();
  EXPECT_EQ(*reparsed, p.version);

  // The page's grant, not an empty table.
  ASSERT_TRUE(record.permission_table);
  // These counts pin the number of granted commands and HTTP scope entries, so any change to the
  // grant must update them.
  EXPECT_EQ(record.permission_table->granted_commands.size(), 115u);
  EXPECT_EQ(record.permission_table->http_scope.size(), 5u);
}

TEST(AppContext, ProductNameAndVersionAreIndependentCopies) {
  // Changing the configuration's texts in one record leaves the window title and the package
  // information alone, and a fresh record has the originals.
  auto record = app_context(embedded_assets);
  record.config.product_name.assign("Renamed");
  record.config.version.assign("9.9.9");
  EXPECT_EQ(record.config.windows.at(0).title, "Parlimo");
  EXPECT_EQ(record.package_info.name, "Parlimo");
  EXPECT_EQ(record.package_info.version, (shell::SemVer{0, 6, 2, {}, {}}));

  record.config.windows.at(0).title.assign("Retitled");
  record.package_info.name.assign("Repackaged");
  EXPECT_EQ(record.config.product_name, "Renamed");

  const auto fresh = app_context(embedded_assets);
  EXPECT_EQ(fresh.config.product_name, "Parlimo");
  EXPECT_EQ(fresh.config.version, "0.6.2");
  EXPECT_EQ(fresh.config.windows.at(0).title, "Parlimo");
  EXPECT_EQ(fresh.package_info.name, "Parlimo");
}

TEST(AppContext, OneMainWindowWithTheShellsDefaultsElsewhere) {
  const auto record = app_context(embedded_assets);
  ASSERT_EQ(record.config.windows.size(), 1u);
  const shell::WindowConfig& w = record.config.windows[0];

  shell::WindowConfig expected;  // the shell's defaults ...
  expected.title = "Parlimo";    // ... with what Parlimo sets
  expected.width = 1000;
  expected.height = 720;
  expected.min_width = 380;
  expected.min_height = 560;
  // One == over the whole window covers every field; the checks below spell out the defaults it
  // relies on.
  EXPECT_EQ(w, expected);

  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.x || w.y || w.max_width || w.max_height);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized);
  EXPECT_TRUE(w.focus && w.focusable && w.visible && w.decorations && w.shadow);
  EXPECT_FALSE(w.transparent || w.always_on_bottom || w.always_on_top ||
               w.visible_on_all_workspaces || w.skip_taskbar || w.content_protected);
  EXPECT_FALSE(w.theme);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.devtools);
  EXPECT_FALSE(w.incognito || w.javascript_disabled);
  EXPECT_FALSE(w.user_agent || w.proxy_url || w.data_directory || w.background_color);
}

TEST(AppContext, WindowIconAndAssetsAreReferencedInPlace) {
  const auto record = app_context(embedded_assets);
  EXPECT_EQ(record.default_window_icon.width, 32u);
  EXPECT_EQ(record.default_window_icon.height, 32u);
  // Pointer equality shows the icon refers to window_icon_rgba rather than a copy; 4096 bytes is
  // 32 × 32 pixels at 4 bytes each.
  EXPECT_EQ(record.default_window_icon.rgba.data(), window_icon_rgba);
  EXPECT_EQ(record.default_window_icon.rgba.size(), 4096u);

  ASSERT_TRUE(record.assets);
  const auto files = record.assets->iter();
  ASSERT_EQ(files.size(), embedded_assets.files.size());
  // Each asset's bytes must point at the table's own brotli data, in the table's order.
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(files[i].second.data(), embedded_assets.files[i].brotli.data());
  EXPECT_TRUE(record.assets->get("/index.html"));
}

// Sets an environment variable for one scope.
class EnvOverride {
 public:
  // Copies the old value, if any, before setenv; the destructor restores it or unsets the
  // variable. name_ keeps only the pointer, so the name must outlive the object, as string
  // literals do.
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~EnvOverride() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppContext, EqualRecordsInDifferentEnvironments) {
  const auto first = app_context(embedded_assets);
  const auto cwd = std::filesystem::current_path();
  {
    EnvOverride home("HOME", "/nonexistent/elsewhere");
    EnvOverride data("XDG_DATA_HOME", "relative/data");
    EnvOverride lang("LANG", "C");
    // The working directory moves to "/" for the second record and is restored before the
    // comparison.
    std::filesystem::current_path("/");
    const auto second = app_context(embedded_assets);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(first == second);
  }

  // The comparison is not trivially true.
  auto changed = app_context(embedded_assets);
  // Each single change, whether to a window limit, the package patch or the asset table, must make
  // the records unequal.
  changed.config.windows[0].min_width = 381;
  EXPECT_FALSE(first == changed);
  changed = app_context(embedded_assets);
  changed.package_info.version.patch = 3;
  EXPECT_FALSE(first == changed);
  changed = app_context(embedded_assets);
  changed.assets.reset();
  EXPECT_FALSE(first == changed);
}

}  // namespace
}  // namespace parlimo
