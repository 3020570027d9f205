#pragma once
// The gateway's listening TCP socket on the loopback address: bind, port, accept.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace tor {

// "DESCRIPTION (os error N)", the way operating-system failures reach the page.
std::string os_error_text(const std::error_code& error);

// A listener on host:port (port 0: the system picks one), with address reuse and a backlog of
// 128, non-blocking and close-on-exec, registered with `executor`. Failure: os_error_text.
std::expected<asio::ip::tcp::acceptor, std::string> bind_listener(
    const asio::any_io_executor& executor, std::string_view host, std::uint16_t port);

// The port of the listener's local address. Failure: os_error_text.
std::expected<std::uint16_t, std::string> local_port(const asio::ip::tcp::acceptor& listener);

// The next inbound connection, non-blocking and close-on-exec, registered with `executor`.
// Would-block is waited out; every other failure (out of descriptors, a connection reset
// before it was taken) is returned.
asio::awaitable<std::expected<asio::ip::tcp::socket, std::error_code>> accept_connection(
    asio::ip::tcp::acceptor& listener, asio::any_io_executor executor);

}  // namespace tor
