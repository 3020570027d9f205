/*
 * Opens a close-on-exec stream socket of the endpoint's family, hands it to an asio socket and
 * connects it asynchronously, turning each failure into an error text with the system error
 * number.
 */
#include "tor/client/stream_socket.hpp"

#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>
#include <cerrno>

#include "tor/client/os_error.hpp"
#include "tor/client/unique_fd.hpp"

namespace tor::client {

asio::awaitable<std::expected<TorStream::Socket, std::string>> connect_stream(
    asio::any_io_executor executor, const asio::generic::stream_protocol::endpoint& endpoint) {
  const auto protocol = endpoint.protocol();
  // Until the release() below, UniqueFd closes the descriptor on every early return.
  UniqueFd fd(::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol()));
  if (!fd) co_return std::unexpected(os_error_text(errno));
  TorStream::Socket socket(executor);
  asio::error_code error;
  socket.assign(protocol, fd.get(), error);
  if (error)
    co_return std::unexpected(error.message() + " (os error " + std::to_string(error.value()) +
                              ")");
  // assign succeeded, so the asio socket now owns the descriptor; releasing it here keeps it from
  // being closed twice.
  fd.release();
  auto [connect_error] =
      co_await socket.async_connect(endpoint, asio::experimental::as_tuple(asio::use_awaitable));
  if (connect_error)
    co_return std::unexpected(connect_error.message() + " (os error " +
                              std::to_string(connect_error.value()) + ")");
  co_return std::move(socket);
}

}  // namespace tor::client
