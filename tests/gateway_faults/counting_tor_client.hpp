#pragma once
// A Tor client double for load: open_stream connects to a local server (by host, or a default
// one) and only counts, so that thousands of streams leave no record behind in memory.

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "tor/as_result.hpp"
#include "tor/tor_client.hpp"

namespace gateway_faults {

class CountingTorClient : public tor::TorClient {
 public:
  explicit CountingTorClient(asio::ip::tcp::endpoint target,
                             std::map<std::string, asio::ip::tcp::endpoint> routes = {})
      : target_(target), routes_(std::move(routes)) {}

  std::uint64_t opened() const { return opened_.load(); }
  std::uint64_t failed() const { return failed_.load(); }

  asio::awaitable<std::expected<tor::TorStream, std::string>> open_stream(std::string host,
                                                                          std::uint16_t) override {
    const auto route = routes_.find(host);
    const auto target = route != routes_.end() ? route->second : target_;
    tor::TorStream::Socket socket(co_await asio::this_coro::executor);
    auto [ec] = co_await socket.async_connect(asio::generic::stream_protocol::endpoint(target),
                                              tor::as_result);
    if (ec) {
      ++failed_;
      co_return std::unexpected(ec.message());
    }
    ++opened_;
    co_return tor::TorStream(std::move(socket), tor::TorStream::Ends::each_on_its_own);
  }

 private:
  const asio::ip::tcp::endpoint target_;
  const std::map<std::string, asio::ip::tcp::endpoint> routes_;
  std::atomic<std::uint64_t> opened_{0};
  std::atomic<std::uint64_t> failed_{0};
};

}  // namespace gateway_faults
