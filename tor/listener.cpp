/*
 * Creates and drives the gateway's listening socket with raw socket calls wrapped in Asio objects,
 * so that each descriptor is non-blocking and close-on-exec from its creation. bind_listener
 * parses a numeric address, creates the descriptor, hands it to an acceptor, then binds and
 * listens. local_port reads back the port the system chose for port 0. accept_connection takes
 * connections with accept4 and waits for readiness in between. Failures become os_error_text
 * strings or error codes.
 */
#include "tor/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tor/as_result.hpp"

namespace tor {
namespace {

using asio::ip::tcp;

constexpr int listen_backlog = 128;

std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::expected<tcp::acceptor, std::string> bind_listener(const asio::any_io_executor& executor,
                                                        std::string_view host, std::uint16_t port) {
  std::error_code ec;
  // make_address accepts only numeric IPv4 or IPv6 text; a name such as localhost fails here with
  // a parse error.
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::unexpected(os_error_text(ec));
  const tcp::endpoint endpoint(address, port);

  // Opened by hand so that the descriptor is close-on-exec from the start: Asio leaves that
  // flag off, and a child process must not inherit the listener.
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          IPPROTO_TCP);
  if (fd < 0) return std::unexpected(os_error_text(last_os_error()));
  tcp::acceptor listener(executor);
  listener.assign(endpoint.protocol(), fd, ec);
  // A failed assign leaves the descriptor unowned, so it is closed here; after a successful assign
  // the acceptor holds it.
  if (ec) {
    ::close(fd);
    return std::unexpected(os_error_text(ec));
  }
  // Address reuse has to be set before bind to affect it.
  listener.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener.bind(endpoint, ec);
  if (!ec) listener.listen(listen_backlog, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return listener;
}

std::expected<std::uint16_t, std::string> local_port(const tcp::acceptor& listener) {
  std::error_code ec;
  const auto endpoint = listener.local_endpoint(ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return endpoint.port();
}

asio::awaitable<std::expected<tcp::socket, std::error_code>> accept_connection(
    tcp::acceptor& listener, asio::any_io_executor executor) {
  // The accept is tried first and the wait comes only after would-block, so a connection already
  // queued is taken without suspending.
  for (;;) {
    const int fd =
        ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const auto error = last_os_error();
      if (error != std::errc::resource_unavailable_try_again &&
          error != std::errc::operation_would_block) {
        co_return std::unexpected(error);
      }
      auto [wait_error] = co_await listener.async_wait(tcp::acceptor::wait_read, as_result);
      if (wait_error) co_return std::unexpected(wait_error);
      continue;
    }
    std::error_code ec;
    // The protocol (IPv4 or IPv6) comes from the listener's own address, so the socket object
    // matches the accepted descriptor.
    const auto protocol = listener.local_endpoint(ec).protocol();
    tcp::socket connection(std::move(executor));
    if (!ec) connection.assign(protocol, fd, ec);
    // Whether local_endpoint or assign failed, the socket does not own fd, so it is closed before
    // returning.
    if (ec) {
      ::close(fd);
      co_return std::unexpected(ec);
    }
    co_return connection;
  }
}

}  // namespace tor
