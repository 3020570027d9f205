#pragma once
// A Tor client double for the relay's tests and benchmark: open_stream connects over TCP to a
// local server instead of going through Tor, or fails with a configured text for a host. It
// records every call. Its streams end each direction on their own, with TCP half-closes, unless
// told to end them the way tor's streams do.

#include <asio.hpp>
#include <atomic>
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
  // For streams opened from now on.
  void set_ends(tor::TorStream::Ends ends) { ends_ = ends; }
  std::vector<Opened> calls() const;

  asio::awaitable<std::expected<tor::TorStream, std::string>> open_stream(
      std::string host, std::uint16_t port) override;

 private:
  mutable std::mutex mutex_;
  asio::ip::tcp::endpoint target_;
  std::map<std::string, asio::ip::tcp::endpoint> routes_;
  std::map<std::string, std::string> failures_;
  std::vector<Opened> calls_;
  std::atomic<tor::TorStream::Ends> ends_{tor::TorStream::Ends::each_on_its_own};
};

}  // namespace tor_test
