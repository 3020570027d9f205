#include "tor/accept_loop.hpp"

#include <chrono>

#include "shell/core/runtime.hpp"
#include "tor/as_result.hpp"
#include "tor/listener.hpp"
#include "tor/socks_session.hpp"

namespace tor {

namespace {

// Where a new connection lives: its socket, its Tor stream and its tasks. On the runtime, the
// next of its single-threaded contexts in turn, which needs no strand: the connection's work
// never changes threads. Elsewhere a strand of its own; over the io_context's own executor
// where there is one, since a strand over the type-erased executor does not fit inside one and
// every copy of each connection's executor (socket, task, pending operation) would take a heap
// block of its own.
asio::any_io_executor connection_executor(const asio::any_io_executor& accepting) {
  if (shell::runs_on_one_thread(accepting)) return shell::next_executor(accepting);
  if (const auto* context = accepting.target<asio::io_context::executor_type>())
    return asio::make_strand(*context);
  return asio::make_strand(accepting);
}

}  // namespace

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, TorClientHandle tor_client,
                                  std::vector<std::string> allowed_hosts, std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (;;) {
    auto connection = co_await accept_connection(listener, connection_executor(executor));
    if (connection) {
      const auto session_executor = connection->get_executor();
      asio::co_spawn(session_executor,
                     socks_session(std::move(*connection), tor_client, allowed_hosts),
                     asio::detached);
      continue;
    }
    // Out of descriptors, or a connection reset before it was taken: give the process a moment,
    // then try a fresh listener on the same port. While the old one listens this normally fails
    // with "address in use", and the old one stays.
    pause.expires_after(std::chrono::milliseconds(250));
    co_await pause.async_wait(as_result);
    if (auto replacement = bind_listener(executor, "127.0.0.1", port)) {
      std::error_code ignored;
      listener.close(ignored);
      listener = std::move(*replacement);
    }
  }
}

void spawn_accept_loop(asio::ip::tcp::acceptor listener, TorClientHandle tor_client,
                       std::vector<std::string> allowed_hosts, std::uint16_t port) {
  const auto executor = listener.get_executor();
  asio::co_spawn(
      executor,
      accept_loop(std::move(listener), std::move(tor_client), std::move(allowed_hosts), port),
      asio::detached);
}

}  // namespace tor
