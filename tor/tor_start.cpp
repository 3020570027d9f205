/*
 * Handles one tor_start call. It validates the argument and derives the data directory's "tor"
 * subdirectory, then lets the port cell return the stored port or run start_gateway with the host
 * as its only allowed entry.
 */
#include "tor/tor_start.hpp"

#include "shell/core/command_arg.hpp"
#include "shell/core/path_resolver.hpp"

namespace tor {

asio::awaitable<void> tor_start(shell::CommandCall call, TorStartContext context) {
  auto host = shell::command_arg(call.args, "tor_start", "host");
  if (!host) {
    call.responder.reject(std::move(host.error()));
    co_return;
  }
  auto data_dir = shell::local_data_dir(context.identifier);
  if (!data_dir) {
    call.responder.reject(std::move(data_dir.error()));
    co_return;
  }
  const auto tor_dir = *data_dir / "tor";

  auto port = co_await context.socks_port->port_or_start(
      [&]() { return start_gateway(tor_dir, {*host}, context.bootstrap); });
  if (port) {
    call.responder.resolve(*port);
  } else {
    call.responder.reject(std::move(port.error()));
  }
}

}  // namespace tor
