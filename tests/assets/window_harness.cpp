// Parlimo's configuration with a frontend that holds the real files plus a checks page, in a
// real window: the page reports through the "report" command, which prints
// "REPORT <json>" and ends the program.

#include <cstdio>

#include "shell/core/embedded_assets.hpp"
#include "shell/gtk/app_builder.hpp"
#include "src/app_context.hpp"

namespace window_checks {
extern const shell::EmbeddedAssets embedded_assets;
}

int main() {
  shell::AppConfig config = parlimo::app_context(window_checks::embedded_assets);
  config.config.windows.at(0).url = "checks.html";

  auto builder = shell::AppBuilder::default_builder();
  builder.set_command_handler([](shell::CommandCall& call) {
    if (call.name != "report") return false;
    const auto* report = std::get_if<shell::Json>(&call.args);
    std::printf("REPORT %s\n", (report ? *report : shell::Json())
                                   .dump(-1, ' ', false, shell::Json::error_handler_t::replace)
                                   .c_str());
    std::fflush(stdout);
    call.responder.resolve(nullptr);
    shell::exit_app(0);
    return true;
  });
  const auto run = builder.run_app(std::move(config));
  std::fprintf(stderr, "window_harness: %s\n", run.error().c_str());
  return 1;
}
