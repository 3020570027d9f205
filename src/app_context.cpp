/*
 * Assembles the application's configuration record from compiled constants: one main window, the
 * content security policy, bundle settings, the embedded frontend as asset provider, package
 * metadata and the permission table. The version text is parsed on each call, and a text that does
 * not parse ends the process with the calling thread's name in the message.
 */
#include "src/app_context.hpp"

#include <string_view>

#include "build_settings.hpp"
#include "icons/window_icon.hpp"
#include "src/fatal.hpp"
#include "src/permission_grant.hpp"

namespace parlimo {
namespace {

constexpr std::string_view product_name = "Parlimo";
constexpr std::string_view version_text = "0.6.2";

constexpr std::string_view authors = "Veyrac <desktop@veyrac.example>";
constexpr std::string_view description =
    "Parlimo desktop \xE2\x80\x94 Sablemark protocol by Veyrac";
constexpr std::string_view package_name = "parlimo";

shell::WindowConfig main_window() {
  shell::WindowConfig window;
  window.label = "main";
  // A relative address; the asset scheme resolves "index.html" to the stored "/index.html".
  window.url = "index.html";
  window.title = std::string(product_name);
  window.width = 1000.0;
  window.height = 720.0;
  window.min_width = 380.0;
  window.min_height = 560.0;
  return window;
}

shell::SemVer package_version() {
  const std::string fresh(version_text);
  // Parsed at every call, so a bad version fails on the thread that builds the record, which is
  // named in the message.
  auto parsed = shell::SemVer::parse(fresh);
  if (!parsed) fatal_on_this_thread("invalid package version: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace

std::string content_security_policy() {
  // With build origins O1 and O2, the result reads `... connect-src 'self' ipc: O1 O2; worker-src
  // 'self' blob:`. The asset tests check served policies against this exact text with script
  // digests added.
  std::string policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self' ipc: ";
  policy += build_settings::ipc_origin;
  policy += ' ';
  policy += build_settings::service_origin;
  policy += "; worker-src 'self' blob:";
  return policy;
}

shell::AppConfig app_context(const shell::EmbeddedAssets& assets) {
  shell::ShellConfig config;
  config.product_name = std::string(product_name);
  config.version = std::string(version_text);
  config.identifier = std::string(app_identifier);
  config.windows.push_back(main_window());
  config.security.csp = content_security_policy();
  config.frontend_dist = "../../app/dist-native";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.bundle.bundle_version = "1";
  config.bundle.minimum_system_version = "10.13";
  config.bundle.mobile_minimum_system_version = "15.0";

  auto provider = std::make_unique<shell::EmbeddedAssetProvider>(assets);

  shell::PackageInfo package{.name = std::string(product_name),
                             .version = package_version(),
                             .authors = authors,
                             .description = description,
                             .package_name = package_name};

  auto permissions = std::make_unique<shell::PermissionTable>(permission_table());

  // The icon is square, so one size serves as both width and height.
  return shell::AppConfig{
      .config = std::move(config),
      .assets = std::move(provider),
      .default_window_icon = {.rgba = window_icon_rgba,
                              .width = window_icon_size,
                              .height = window_icon_size},
      .package_info = std::move(package),
      .permission_table = std::move(permissions),
  };
}

}  // namespace parlimo
