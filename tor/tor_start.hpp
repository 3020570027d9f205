#pragma once
// The application's command "tor_start": starts the Tor gateway once per process and answers
// the page with its SOCKS5 port.

#include <asio.hpp>
#include <string>

#include "shell/core/command_call.hpp"
#include "tor/socks_port.hpp"
#include "tor/start_gateway.hpp"

namespace tor {

struct TorStartContext {
  std::string identifier;               // whose local data directory holds "tor"
  SocksPortCell* socks_port = nullptr;  // outlives every call
  Bootstrap bootstrap;
};

// Reads "host", resolves the local data directory (on every call, before the cell), then answers
// the stored port or starts the gateway with [host]. Resolves the call with the port as a JSON
// number or rejects it with the text of the first failure. Never throws.
asio::awaitable<void> tor_start(shell::CommandCall call, TorStartContext context);

}  // namespace tor
