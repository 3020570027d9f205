#pragma once
// The Tor gateway's entry for the shell: the tor_start command task.

#include <asio.hpp>
#include <string>

#include "shell/core/command_call.hpp"

namespace tor {

// One page call of "tor_start", with the process's port cell and the daemon-backed Tor client,
// whose files lie in the local data directory of `identifier` (the application identifier).
// For shell::spawn_command.
asio::awaitable<void> tor_start_task(shell::CommandCall call, std::string identifier);

}  // namespace tor
