/*
 * Takes over only the call named "tor_start", moving it into a task given the application
 * identifier. For any other name it returns false and leaves the call in place.
 */
#include "src/command_handler.hpp"

#include <string>
#include <string_view>

#include "shell/core/runtime.hpp"
#include "src/app_context.hpp"
#include "tor/gateway.hpp"

namespace parlimo {

bool command_handler(shell::CommandCall& call) {
  if (call.name != std::string_view("tor_start")) return false;
  shell::spawn_command(tor::tor_start_task(std::move(call), std::string(app_identifier)));
  return true;
}

}  // namespace parlimo
