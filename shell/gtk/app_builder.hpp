#pragma once
// The application builder: what an application adds to the shell before it runs.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/app_config.hpp"
#include "shell/core/command_call.hpp"
#include "shell/core/command_router.hpp"
#include "shell/core/extension.hpp"

namespace shell {

class AppBuilder {
 public:
  // The default builder: no extensions of the application, no command handler (every plain
  // command is "not found"), the default command gate.
  static AppBuilder default_builder() { return AppBuilder(); }

  // Extensions are initialised, after the shell's own, in the order registered.
  AppBuilder& register_plugin(std::unique_ptr<Extension> extension);
  // Receives, on the main thread, every admitted call whose name lacks "plugin:".
  AppBuilder& set_command_handler(CommandHandler handler);
  // The permission check every call passes before it is routed.
  AppBuilder& set_command_gate(CommandGate gate);

  // On the process's main thread: initialises GTK, the shell's extensions and the registered
  // ones, opens the configured windows once the main loop runs, and runs the loop until the last
  // window closes or exit_app is called; then the process exits with the loop's status. Returns
  // only when building the application fails. Stops the process itself when called off the main
  // thread, when GTK cannot start (no display) or when a window cannot be opened.
  std::expected<void, std::string> run_app(AppConfig config);

 private:
  std::vector<std::unique_ptr<Extension>> extensions_;
  CommandHandler handler_;
  CommandGate gate_;
};

// Asks the running main loop to finish; the process then exits with `status`. Main thread only.
void exit_app(int status);

}  // namespace shell
