#pragma once
// A private Tor network on 127.0.0.1 for tests: 3 directory authorities (keys made at start),
// 2 non-exit relays and one v3 onion service with a fixed address in front of a local HTTP
// server. Everything lives in a temporary directory; every process is killed and reaped when
// the network is dropped, and each tor also exits by itself if this process dies. With
// TOR_TESTNET_KEEP set in the environment the directory (torrcs, keys, each node's tor.log)
// stays for a look afterwards.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/local_http_server.hpp"
#include "tor/client/child_process.hpp"

namespace testnet {

using TorOptions = std::vector<std::pair<std::string, std::string>>;

// What the onion service's HTTP server answers.
inline constexpr std::string_view kConfigPath = "/api/relay/v1/config";
inline constexpr std::string_view kConfigBody = R"({"network":"tor-testnet","version":1})";

class TorTestNetwork {
 public:
  // Generates the authority keys, starts every node and returns once the authorities publish a
  // consensus that lists every relay and a directory stores the onion service's descriptor.
  static std::expected<std::unique_ptr<TorTestNetwork>, std::string> start();
  ~TorTestNetwork();
  TorTestNetwork(const TorTestNetwork&) = delete;
  TorTestNetwork& operator=(const TorTestNetwork&) = delete;

  // "auth0 orport=P v3ident=HEX 127.0.0.1:P FINGERPRINT", one per authority.
  const std::vector<std::string>& dir_authorities() const { return dir_authorities_; }
  // For TorConfigBuilder::extra_options: TestingTorNetwork, the DirAuthority lines, NumCPUs
  // and LearnCircuitBuildTimeout.
  TorOptions client_options() const;
  // "<56 base32 characters>.onion"; port 80 reaches the HTTP server.
  const std::string& onion_host() const { return onion_host_; }
  std::uint16_t http_port() const { return http_->port(); }
  LocalHttpServer& http_server() { return *http_; }
  // The network's temporary directory; removed with the network.
  const std::filesystem::path& root() const { return root_; }
  // A new empty directory under root(), for a test's own files.
  std::filesystem::path make_dir(std::string_view name);

  // Nothing when every node still runs, else which one ended and the end of its log.
  std::expected<void, std::string> check_alive();

 private:
  TorTestNetwork() = default;
  std::expected<void, std::string> launch();
  std::expected<void, std::string> wait_for_full_consensus(const std::filesystem::path& consensus);

  struct Node {
    std::string name;
    std::filesystem::path dir;
    std::unique_ptr<tor::client::ChildProcess> process;
  };

  std::filesystem::path root_;
  std::unique_ptr<LocalHttpServer> http_;
  std::vector<std::string> dir_authorities_;
  std::string onion_host_;
  std::vector<Node> nodes_;
  unsigned made_dirs_ = 0;
};

}  // namespace testnet
