#pragma once
// A Tor client double for the relay's tests and benchmark: open_stream connects over TCP to a
// local server instead of going through Tor, or fails with a configured text for a host. It
// records every call.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tor/tor_client.hpp"

namespace tor_test {

class LoopbackTorClient : public tor::TorClient {
 public:
  struct Opened {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Opened&) const = default;
  };

  // Every host goes to `target` unless routed or failed below.
  explicit LoopbackTorClient(asio::ip::tcp::endpoint target) : target_(target) {}

  void route(std::string host, asio::ip::tcp::endpoint target);
  void fail(std::string host, std::string text);
  std::vector<Opened> calls() const;

  asio::awaitable<std::expected<tor::TorStream, std::string>> open_stream(
      std::string host, std::uint16_t port) override;

 private:
  mutable std::mutex mutex_;
  asio::ip::tcp::endpoint target_;
  std::map<std::string, asio::ip::tcp::endpoint> routes_;
  std::map<std::string, std::string> failures_;
  std::vector<Opened> calls_;
};

}  // namespace tor_test
