// A program on the shell layer with Parlimo's permission grant and the shell's default command
// check: the page of the window "main" calls the shell's commands as the real page would, and
// reports what it got through the app command "report" (app commands of a local page need no
// grant). "report" prints "REPORT <json>" on stdout and ends the program.
// Usage: granted_harness PAGES_FOLDER

#include <cstdio>
#include <memory>
#include <string>

#include "shell/extensions/notification/notification_extension.hpp"
#include "shell/gtk/app_builder.hpp"
#include "src/permission_grant.hpp"
#include "tests/gui/harness/directory_asset_provider.hpp"
#include "tests/gui/harness/report_command.hpp"

namespace {

bool report(shell::CommandCall& call) {
  if (call.name != "report") return false;
  gui_test::answer_report(call, gui_test::AfterReport::end_program);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: granted_harness PAGES_FOLDER\n");
    return 2;
  }
  shell::AppConfig config;
  config.config.product_name = "Granted harness";
  config.config.version = "2.3.4";
  config.config.identifier = "org.example.granted-harness";
  shell::WindowConfig window;
  window.title = "Granted harness";
  window.width = 640;
  window.height = 480;
  window.maximizable = false;
  config.config.windows.push_back(window);
  config.config.security.csp = "default-src 'self'; script-src 'self'; connect-src 'self' ipc:";
  config.assets = std::make_unique<harness::DirectoryAssetProvider>(argv[1]);
  config.permission_table = std::make_unique<shell::PermissionTable>(parlimo::permission_table());

  auto builder = shell::AppBuilder::default_builder();
  builder.register_plugin(std::make_unique<shell::NotificationExtension>());
  builder.set_command_handler(report);
  auto run = builder.run_app(std::move(config));
  std::fprintf(stderr, "granted_harness: %s\n", run.error().c_str());
  return 1;
}
