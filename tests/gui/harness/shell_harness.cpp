// A program on the shell layer for window tests and benchmarks: serves the pages of a folder,
// with Parlimo's command handler behind a few commands of its own:
//   report {..., "done": true?}  prints "REPORT <json>" on stdout; "done" ends the program
//   echo <args>                  answers its arguments (a bytes payload as {"raw": [bytes]})
//   fail {"message": text}       rejects with the text
//   plugin:probe|whoami          answers the call's name, labels and page address
// Usage: shell_harness PAGES_FOLDER [REMOTE_URL]; REMOTE_URL reaches the pages as /config.js.

#include <cstdio>
#include <memory>
#include <string>

#include "shell/gtk/app_builder.hpp"
#include "src/command_handler.hpp"
#include "tests/gui/harness/directory_asset_provider.hpp"
#include "tests/gui/harness/report_command.hpp"

namespace {

// "plugin:probe|whoami" answers what the shell told it about the call.
class ProbeExtension final : public shell::Extension {
 public:
  std::string_view name() const override { return "probe"; }
  std::expected<void, std::string> init(const shell::Json& settings,
                                        const shell::ExtensionHost& host) override {
    settings_ = settings;
    product_ = host.product_name;
    return {};
  }
  void handle(std::string_view command, shell::CommandCall call) override {
    if (command != "whoami") {
      call.responder.reject("Command " + std::string(command) + " not found");
      return;
    }
    call.responder.resolve({{"command", command},
                            {"name", call.name},
                            {"window", call.window_label},
                            {"webview", call.webview_label},
                            {"url", call.page_url},
                            {"settings", settings_},
                            {"product", product_}});
  }

 private:
  shell::Json settings_;
  std::string product_;
};

bool harness_commands(shell::CommandCall& call) {
  if (call.name == "report") {
    gui_test::answer_report(call, gui_test::AfterReport::go_on);
    return true;
  }
  if (call.name == "echo") {
    if (const auto* raw = std::get_if<shell::RawPayload>(&call.args))
      call.responder.resolve(shell::Json{{"raw", raw->bytes}});
    else
      call.responder.resolve(std::get<shell::Json>(call.args));
    return true;
  }
  if (call.name == "fail") {
    const auto* args = std::get_if<shell::Json>(&call.args);
    call.responder.reject(args && args->contains("message") ? args->at("message").get<std::string>()
                                                            : std::string());
    return true;
  }
  return parlimo::command_handler(call);
}

std::string quoted(std::string_view text) { return shell::Json(text).dump(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_harness PAGES_FOLDER [REMOTE_URL]\n");
    return 2;
  }
  auto provider = std::make_unique<harness::DirectoryAssetProvider>(argv[1]);
  provider->put("/config.js",
                "export const remoteUrl = " + quoted(argc > 2 ? argv[2] : "") + ";\n");

  shell::AppConfig config;
  config.config.product_name = "Shell harness";
  config.config.version = "1.0.0";
  config.config.identifier = "org.example.shell-harness";
  shell::WindowConfig window;
  window.title = "Shell harness";
  config.config.windows.push_back(window);
  config.config.security.csp = "default-src 'self'; script-src 'self'; connect-src 'self' ipc:";
  config.assets = std::move(provider);
  config.permission_table = std::make_unique<shell::PermissionTable>();

  auto builder = shell::AppBuilder::default_builder();
  builder.register_plugin(std::make_unique<ProbeExtension>());
  builder.set_command_handler(harness_commands);
  // The probe extension is in no grant: admit the harness page's own calls, refuse remote ones.
  builder.set_command_gate([](std::string_view command, const shell::CommandOrigin& origin,
                              const shell::PermissionTable&) -> shell::GateVerdict {
    if (!origin.is_local)
      return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
    return std::vector<const shell::GrantEntry*>{};
  });
  auto run = builder.run_app(std::move(config));
  std::fprintf(stderr, "shell_harness: %s\n", run.error().c_str());
  return 1;
}
