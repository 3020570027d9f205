#pragma once
// Stream sockets of the client, opened close-on-exec from the start so that no child spawned
// by another thread meanwhile inherits one.

#include <asio.hpp>
#include <expected>
#include <string>

#include "tor/tor_client.hpp"

namespace tor::client {

// Connects a new socket to `endpoint`; the error is the operating system's text.
asio::awaitable<std::expected<TorStream::Socket, std::string>> connect_stream(
    asio::any_io_executor executor, const asio::generic::stream_protocol::endpoint& endpoint);

}  // namespace tor::client
