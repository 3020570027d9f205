#pragma once
// What the relay needs of a stream: reads and writes that never block (would_block when not
// ready), a wait for readiness, flush, shut down the sending side, and close. Asio stream
// sockets (TCP, unix) fit as they are; a stream that holds written bytes back until flushed, or
// ends in its own way, brings its own flush_stream or shutdown_send (TorStream).

#include <asio.hpp>
#include <concepts>
#include <system_error>

#include "tor/as_result.hpp"

namespace tor {

// A socket hands every accepted byte to the kernel at once: nothing waits for a flush.
template <class Protocol, class Executor>
asio::awaitable<std::error_code> flush_stream(asio::basic_stream_socket<Protocol, Executor>&) {
  co_return std::error_code{};
}

// TCP half-close. A socket whose peer is gone already counts as shut down.
template <class Protocol, class Executor>
std::error_code shutdown_send(asio::basic_stream_socket<Protocol, Executor>& socket) {
  std::error_code ec;
  socket.shutdown(asio::socket_base::shutdown_send, ec);
  if (ec == std::errc::not_connected) return {};
  return ec;
}

// Closes at once; pending operations complete with operation_aborted.
template <class Protocol, class Executor>
void close_stream(asio::basic_stream_socket<Protocol, Executor>& socket) {
  std::error_code ignored;
  socket.close(ignored);
}

template <class Stream>
concept ByteStream = requires(Stream& stream, asio::mutable_buffer in, asio::const_buffer out,
                              std::error_code& ec) {
  stream.non_blocking(true, ec);
  { stream.read_some(in, ec) } -> std::same_as<std::size_t>;
  { stream.write_some(out, ec) } -> std::same_as<std::size_t>;
  stream.async_wait(asio::socket_base::wait_read, as_result);
  { flush_stream(stream) } -> std::same_as<asio::awaitable<std::error_code>>;
  { shutdown_send(stream) } -> std::same_as<std::error_code>;
  close_stream(stream);
};

}  // namespace tor
