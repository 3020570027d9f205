#include "src/launch.hpp"

#include <atomic>
#include <memory>

#include "app/embedded_assets_table.hpp"
#include "shell/extensions/http/http_extension.hpp"
#include "shell/extensions/http/url_check.hpp"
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
  // The HTTP scope lives in the permission table, which the configuration thread builds after
  // registration; the check is bound to it once the record exists, before any call can arrive.
  auto permissions = std::make_shared<std::atomic<const shell::PermissionTable*>>(nullptr);
  builder.register_plugin(std::make_unique<shell::HttpExtension>(shell::scope_url_check(
      [permissions] { return permissions->load(std::memory_order_acquire); })));
  builder.register_plugin(std::make_unique<shell::NotificationExtension>());

  shell::AppConfig config = produce_configuration();
  permissions->store(config.permission_table.get(), std::memory_order_release);
  builder.set_command_handler(command_handler);
  auto run = builder.run_app(std::move(config));
  fatal("error while running Parlimo: " + run.error());
}

}  // namespace parlimo
