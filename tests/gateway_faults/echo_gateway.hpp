#pragma once
// The gateway as the program starts it (start_gateway on a multi-thread runtime), with the
// counting double behind it and local far ends on a runtime of their own.

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "shell/core/runtime.hpp"
#include "tests/gateway_faults/counting_tor_client.hpp"
#include "tests/tor_relay/target_server.hpp"
#include "tor/start_gateway.hpp"

namespace gateway_faults {

inline const std::string echo_host = "echo.onion";

class EchoGateway {
 public:
  // Every host the double is asked for reaches an echo server, except the ones in `far_ends`.
  explicit EchoGateway(unsigned threads,
                       std::map<std::string, tor_test::ConnectionHandler> far_ends = {})
      : far_end_runtime_(2), runtime_(threads) {
    const auto echo =
        tor_test::start_target_server(far_end_runtime_.executor(), tor_test::echo_until_end);
    std::map<std::string, asio::ip::tcp::endpoint> routes;
    std::vector<std::string> allowed = {echo_host};
    for (auto& [host, handler] : far_ends) {
      routes[host] = tor_test::start_target_server(far_end_runtime_.executor(), handler);
      allowed.push_back(host);
    }
    tor_client_ = std::make_shared<CountingTorClient>(echo, std::move(routes));
    const tor::Bootstrap bootstrap = [client = tor_client_](tor::TorConfig)
        -> asio::awaitable<std::expected<tor::TorClientHandle, std::string>> { co_return client; };
    // Both are read by reference until the start has ended.
    const std::filesystem::path tor_dir = "/nonexistent/tor";
    auto started = asio::co_spawn(runtime_.executor(),
                                  tor::start_gateway(tor_dir, std::move(allowed), bootstrap),
                                  asio::use_future);
    auto port = started.get();
    if (!port) throw std::runtime_error(port.error());
    port_ = *port;
  }

  std::uint16_t port() const { return port_; }
  CountingTorClient& tor_client() { return *tor_client_; }
  asio::any_io_executor far_end_executor() { return far_end_runtime_.executor(); }

 private:
  shell::Runtime far_end_runtime_;
  shell::Runtime runtime_;  // stopped first: the sessions go before their far ends
  std::shared_ptr<CountingTorClient> tor_client_;
  std::uint16_t port_ = 0;
};

}  // namespace gateway_faults
