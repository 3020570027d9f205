// Parlimo's service request path in a real window: the real command handler, the real HTTP
// extension under the real scope check over the grant of Parlimo's grant builder, and the real
// default gate. Only the Tor client's bootstrap differs: it joins the test's private network.
// The page's own commands:
//   report {..., "done": true?}  prints "REPORT <json>" on stdout; "done" ends the program
//   tor_start                    Parlimo's task, bootstrapped into the private network
// Usage: e2e_harness PAGES_FOLDER WEB_ASSETS_FOLDER SETTINGS_JSON_FILE
// The settings file: {"onion", "origin", "ca_file", "remote_url", "mode", "tor_options"}; all
// but "tor_options" reach the page as /config.js.

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/runtime.hpp"
#include "shell/extensions/http/http_extension.hpp"
#include "shell/extensions/http/url_check.hpp"
#include "shell/gtk/app_builder.hpp"
#include "src/command_handler.hpp"
#include "src/permission_grant.hpp"
#include "tests/gui/harness/directory_asset_provider.hpp"
#include "tests/gui/harness/report_command.hpp"
#include "tor/socks_port.hpp"
#include "tor/tor_client.hpp"
#include "tor/tor_start.hpp"

namespace {

constexpr const char* identifier = "org.example.parlimo-e2e";

std::vector<std::pair<std::string, std::string>>& network_options() {
  static std::vector<std::pair<std::string, std::string>> options;
  return options;
}

asio::awaitable<std::expected<tor::TorClientHandle, std::string>> bootstrap_in_network(
    tor::TorConfig config) {
  config.extra_options = network_options();
  co_return co_await tor::bootstrap_client(std::move(config));
}

asio::awaitable<void> tor_start_in_network(shell::CommandCall call) {
  // A named local: GCC 12 destroys a braced temporary in a co_await operand twice.
  tor::TorStartContext context{identifier, &tor::SocksPortCell::process(),
                               tor::Bootstrap(&bootstrap_in_network)};
  co_await tor::tor_start(std::move(call), std::move(context));
}

bool harness_commands(shell::CommandCall& call) {
  if (call.name == "report") {
    gui_test::answer_report(call, gui_test::AfterReport::go_on);
    return true;
  }
  if (call.name == "tor_start") {
    shell::spawn_command(tor_start_in_network(std::move(call)));
    return true;
  }
  return parlimo::command_handler(call);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: e2e_harness PAGES_FOLDER WEB_ASSETS_FOLDER SETTINGS_JSON_FILE\n");
    return 2;
  }
  std::ifstream settings_file(argv[3]);
  shell::Json settings = shell::Json::parse(settings_file, nullptr, false);
  if (!settings.is_object()) {
    std::fprintf(stderr, "e2e_harness: unreadable settings %s\n", argv[3]);
    return 2;
  }
  for (const auto& option : settings["tor_options"])
    network_options().emplace_back(option.at(0).get<std::string>(),
                                   option.at(1).get<std::string>());
  settings.erase("tor_options");

  auto provider = std::make_unique<harness::DirectoryAssetProvider>(argv[1]);
  const harness::DirectoryAssetProvider web(argv[2]);
  for (const char* script : {"/core.js", "/http.js"}) {
    const auto bytes = web.get(script);
    if (!bytes) {
      std::fprintf(stderr, "e2e_harness: %s missing in %s\n", script, argv[2]);
      return 2;
    }
    provider->put(script, std::string(bytes->begin(), bytes->end()));
  }
  provider->put("/config.js", "export const config = " + settings.dump() + ";\n");

  shell::AppConfig config;
  config.config.product_name = "Parlimo e2e";
  config.config.version = "1.0.0";
  config.config.identifier = identifier;
  shell::WindowConfig window;
  window.title = "Parlimo e2e";
  config.config.windows.push_back(window);
  config.config.security.csp = "default-src 'self'; script-src 'self'; connect-src 'self' ipc:";
  config.assets = std::move(provider);
  config.permission_table = std::make_unique<shell::PermissionTable>(parlimo::permission_table(
      settings.at("origin").get<std::string>(), settings.at("onion").get<std::string>()));
  const shell::PermissionTable* table = config.permission_table.get();

  auto builder = shell::AppBuilder::default_builder();
  shell::HttpExtensionOptions http_options;
  http_options.extra_ca_file = settings.at("ca_file").get<std::string>();
  builder.register_plugin(std::make_unique<shell::HttpExtension>(
      shell::scope_url_check([table] { return table; }), std::move(http_options)));
  builder.set_command_handler(harness_commands);
  auto run = builder.run_app(std::move(config));
  std::fprintf(stderr, "e2e_harness: %s\n", run.error().c_str());
  return 1;
}
