#include "src/launch.hpp"

#include <memory>

#include "app/embedded_assets_table.hpp"
#include "shell/extensions/http/http_extension.hpp"
#include "shell/extensions/notification/notification_extension.hpp"
#include "shell/gtk/app_builder.hpp"
#include "src/app_context.hpp"
#include "src/command_handler.hpp"
#include "src/fatal.hpp"
#include "src/spawn_thread.hpp"

namespace parlimo {

shell::AppConfig produce_configuration() {
  auto config = spawn_thread(context_thread_name, context_thread_stack_size,
                             [] { return app_context(embedded_assets); });
  if (!config) fatal("unable to create thread with 8MiB stack: " + config.error());
  return std::move(*config);
}

void launch() {
  auto builder = shell::AppBuilder::default_builder();
  // No scope check yet: every http(s) URL is refused until the permission grant supplies one.
  builder.register_plugin(std::make_unique<shell::HttpExtension>(shell::UrlCheck{}));
  builder.register_plugin(std::make_unique<shell::NotificationExtension>());

  shell::AppConfig config = produce_configuration();
  builder.set_command_handler(command_handler);
  auto run = builder.run_app(std::move(config));
  fatal("error while running Parlimo: " + run.error());
}

}  // namespace parlimo
