#include "tests/tor_relay/target_server.hpp"

#include <stdexcept>

#include "shell/core/runtime.hpp"
#include "tor/as_result.hpp"
#include "tor/listener.hpp"

namespace tor_test {
namespace {

using asio::ip::tcp;

// Each connection on the next context of the runtime, as the relay spreads its own: with every
// handler on the accepting thread, a thousand connections at once outrun the accepts, and the
// kernel drops (or resets) what overflows the backlog.
asio::awaitable<void> serve(tcp::acceptor acceptor, ConnectionHandler handler) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(
        shell::next_executor(acceptor.get_executor()), tor::as_result);
    if (!ec) {
      asio::co_spawn(socket.get_executor(), handler(std::move(socket)), asio::detached);
      continue;
    }
    // Keep the port even through a test that uses up every descriptor.
    pause.expires_after(std::chrono::milliseconds(20));
    co_await pause.async_wait(tor::as_result);
  }
}

}  // namespace

tcp::endpoint start_target_server(const asio::any_io_executor& executor,
                                  ConnectionHandler handler) {
  auto acceptor = tor::bind_listener(executor, "127.0.0.1", 0);
  if (!acceptor) throw std::runtime_error(acceptor.error());
  const auto endpoint = acceptor->local_endpoint();
  asio::co_spawn(executor, serve(std::move(*acceptor), std::move(handler)), asio::detached);
  return endpoint;
}

asio::awaitable<void> echo_until_end(tcp::socket socket) {
  char chunk[16384];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), tor::as_result);
    if (ec) break;
    auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(chunk, n), tor::as_result);
    if (write_error) co_return;
  }
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

ConnectionHandler http_answer(std::string body) {
  return [body](tcp::socket socket) -> asio::awaitable<void> {
    std::string request;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request),
                                                   "\r\n\r\n", tor::as_result);
    if (ec) co_return;
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 body;
    co_await asio::async_write(socket, asio::buffer(response), tor::as_result);
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Let the client read to the end before the socket goes.
    char rest[256];
    for (;;) {
      auto [read_error, m] = co_await socket.async_read_some(asio::buffer(rest), tor::as_result);
      if (read_error) break;
    }
  };
}

}  // namespace tor_test
