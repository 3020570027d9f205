#include "tor/client/daemon_tor_client.hpp"

#include <array>
#include <asio/experimental/as_tuple.hpp>

#include "tor/client/socks_request.hpp"
#include "tor/client/stream_socket.hpp"

namespace tor::client {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// A dead tor's listener refuses connections a moment before tor can be reaped.
constexpr int kExitChecks = 20;
constexpr std::chrono::milliseconds kExitCheckInterval(10);

}  // namespace

asio::awaitable<std::string> DaemonTorClient::explain_lost_listener(std::string error) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < kExitChecks; ++i) {
    if (process_->exited()) co_return process_->exit_explanation();
    timer.expires_after(kExitCheckInterval);
    co_await timer.async_wait(use_tuple);
  }
  co_return error;
}

DaemonTorClient::~DaemonTorClient() {
  control_.reset();
  process_.reset();
}

asio::awaitable<std::expected<TorStream, std::string>> DaemonTorClient::open_stream(
    std::string host, std::uint16_t port) {
  auto request = socks_connect_request(host, port);
  if (!request) co_return std::unexpected(request.error());

  auto connected = co_await connect_stream(co_await asio::this_coro::executor, socks_);
  if (!connected)
    co_return std::unexpected(co_await explain_lost_listener(
        "tor: cannot reach tor's SOCKS listener: " + connected.error()));
  TorStream::Socket stream = std::move(*connected);
  const auto lost = [this](const asio::error_code& error) {
    return explain_lost_listener("tor: SOCKS connection to tor failed: " + error.message());
  };

  if (auto [error, n] = co_await asio::async_write(stream, asio::buffer(kSocksGreeting), use_tuple);
      error)
    co_return std::unexpected(co_await lost(error));
  std::array<std::uint8_t, 2> selection{};
  if (auto [error, n] = co_await asio::async_read(stream, asio::buffer(selection), use_tuple);
      error)
    co_return std::unexpected(co_await lost(error));
  if (!socks_method_accepted(selection))
    co_return std::unexpected("tor: SOCKS listener refused connections without authentication");

  if (auto [error, n] = co_await asio::async_write(stream, asio::buffer(*request), use_tuple);
      error)
    co_return std::unexpected(co_await lost(error));
  // VER REP RSV ATYP and the first address byte; read exactly the reply so that no byte of the
  // stream behind it is taken.
  std::array<std::uint8_t, 5> head{};
  if (auto [error, n] = co_await asio::async_read(stream, asio::buffer(head), use_tuple); error)
    co_return std::unexpected(co_await lost(error));
  if (head[0] != 0x05) co_return std::unexpected("tor: malformed SOCKS reply");
  if (head[1] != 0x00) co_return std::unexpected(socks_reply_text(head[1]));
  const auto remaining = socks_reply_remaining(head[3], head[4]);
  if (!remaining) co_return std::unexpected("tor: malformed SOCKS reply");
  std::array<std::uint8_t, 257> rest{};
  if (auto [error, n] =
          co_await asio::async_read(stream, asio::buffer(rest.data(), *remaining), use_tuple);
      error)
    co_return std::unexpected(co_await lost(error));
  co_return TorStream(std::move(stream), TorStream::Ends::together);
}

}  // namespace tor::client
