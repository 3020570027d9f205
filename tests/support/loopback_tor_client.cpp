#include "tests/support/loopback_tor_client.hpp"

#include "tor/as_result.hpp"

namespace tor_test {

void LoopbackTorClient::route(std::string host, asio::ip::tcp::endpoint target) {
  std::lock_guard lock(mutex_);
  routes_[std::move(host)] = target;
}

void LoopbackTorClient::fail(std::string host, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[std::move(host)] = std::move(text);
}

std::vector<LoopbackTorClient::Opened> LoopbackTorClient::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

asio::awaitable<std::expected<tor::TorStream, std::string>> LoopbackTorClient::open_stream(
    std::string host, std::uint16_t port) {
  asio::ip::tcp::endpoint target;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({host, port});
    if (auto failure = failures_.find(host); failure != failures_.end()) {
      co_return std::unexpected(failure->second);
    }
    auto route = routes_.find(host);
    target = route != routes_.end() ? route->second : target_;
  }
  tor::TorStream::Socket socket(co_await asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect(asio::generic::stream_protocol::endpoint(target),
                                            tor::as_result);
  if (ec) co_return std::unexpected(ec.message());
  co_return tor::TorStream(std::move(socket), ends_);
}

}  // namespace tor_test
