#include "src/launch.hpp"

#include <cstddef>
#include <memory>

#include "app/embedded_assets_table.hpp"
#include "shell/gtk/app_builder.hpp"
#include "src/app_context.hpp"
#include "src/command_handler.hpp"
#include "src/fatal.hpp"
#include "src/placeholder_extension.hpp"
#include "src/spawn_thread.hpp"

namespace parlimo {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
constexpr const char* context_thread_name = "gen-app-context";

}  // namespace

void launch() {
  auto builder = shell::AppBuilder::default_builder();
  builder.register_plugin(std::make_unique<PlaceholderExtension>("http"));
  builder.register_plugin(std::make_unique<PlaceholderExtension>("notification"));

  auto config = spawn_thread(context_thread_name, context_stack_size,
                             [] { return app_context(embedded_assets); });
  if (!config) fatal("unable to create thread with 8MiB stack: " + config.error());

  builder.set_command_handler(command_handler);
  auto run = builder.run_app(std::move(*config));
  fatal("error while running Parlimo: " + run.error());
}

}  // namespace parlimo
