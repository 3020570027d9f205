#pragma once
// The embedded Tor client as the gateway sees it: configured from two directories, bootstrapped
// on the calling task's runtime, and able to open streams with the host name sent unresolved.
// The daemon-backed client (tor/client/) and the tests' double implement it.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tor/tor_stream.hpp"

namespace tor {

class TorClient {
 public:
  virtual ~TorClient() = default;
  // Opens a stream to host:port through Tor. Safe to call from many tasks at once. The error
  // is a display text.
  virtual asio::awaitable<std::expected<TorStream, std::string>> open_stream(
      std::string host, std::uint16_t port) = 0;
};

// Shared, reference-counted handle; releasing the last reference stops the client.
using TorClientHandle = std::shared_ptr<TorClient>;

// What `tor_config_from_dirs` starts from: the two directories, everything else at the
// client's defaults. `extra_options` stays empty in the program; tests put a private test
// network's options there (torrc lines as key/value).
struct TorConfigBuilder {
  std::filesystem::path state_dir;
  std::filesystem::path cache_dir;
  std::vector<std::pair<std::string, std::string>> extra_options;
};

struct TorConfig {
  std::filesystem::path state_dir;
  std::filesystem::path cache_dir;
  std::vector<std::pair<std::string, std::string>> extra_options;
};

TorConfigBuilder tor_config_from_dirs(std::filesystem::path state_dir,
                                      std::filesystem::path cache_dir);
std::expected<TorConfig, std::string> build_tor_config(TorConfigBuilder builder);
// Starts the client on the calling task's executor and waits until it has bootstrapped.
asio::awaitable<std::expected<TorClientHandle, std::string>> bootstrap_client(TorConfig config);

}  // namespace tor
