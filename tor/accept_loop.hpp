#pragma once
// The relay's one accepting task: a session per connection, for the life of the process.

#include <asio.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tor/tor_client.hpp"

namespace tor {

// Never returns. Each connection gets a socks_session on an executor of its own (on the
// runtime, the next of its single-threaded contexts; elsewhere a strand), with one more
// reference to the client and a full copy of `allowed_hosts`; no socket option is set. After an
// accept failure it pauses 250 ms and binds a new listener on 127.0.0.1:`port` while the old one
// is still open, taking it only if that succeeds. Errors are dropped.
asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, TorClientHandle tor_client,
                                  std::vector<std::string> allowed_hosts, std::uint16_t port);

// Starts accept_loop detached on the listener's executor; nothing waits for it or stops it.
void spawn_accept_loop(asio::ip::tcp::acceptor listener, TorClientHandle tor_client,
                       std::vector<std::string> allowed_hosts, std::uint16_t port);

}  // namespace tor
