#include "src/command_handler.hpp"

#include <string_view>

#include "shell/core/runtime.hpp"

namespace parlimo {
namespace {

// Placeholder until the Tor gateway's task is wired in.
asio::awaitable<void> tor_start_task(shell::CommandCall call) {
  call.responder.reject("tor_start is not available in this build");
  co_return;
}

}  // namespace

bool command_handler(shell::CommandCall& call) {
  if (call.name != std::string_view("tor_start")) return false;
  shell::spawn_command(tor_start_task(std::move(call)));
  return true;
}

}  // namespace parlimo
