#pragma once
// The TorClient over a tor child: streams through its SOCKS listener; the idle control
// connection that owns tor lives as long as that tor. A tor that ends is replaced by a new one
// on the same directories, so the client outlives any one tor.

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "tor/client/client_files.hpp"
#include "tor/client/tor_process.hpp"
#include "tor/client/unique_fd.hpp"
#include "tor/tor_client.hpp"

namespace tor::client {

// One bootstrapped tor as the client keeps it.
struct TorInstance {
  std::unique_ptr<TorProcess> process;
  UniqueFd control;
  asio::generic::stream_protocol::endpoint socks;
};

// Starts and bootstraps a new tor on the client's directories. `starting` names that tor
// while it is being taken over, so that a stop can end it, and is null again at the end.
using Launch =
    std::function<asio::awaitable<std::expected<TorInstance, std::string>>(TorProcess*& starting)>;

class DaemonTorClient final : public TorClient {
 public:
  // Watches `first` on `executor`; when it ends, tor's last lines go to the standard error
  // stream and `launch` runs after a pause of 1 s, doubling up to 60 s while attempts fail.
  // Streams asked for meanwhile fail with why tor ended.
  static std::shared_ptr<DaemonTorClient> start(asio::any_io_executor executor, TorInstance first,
                                                Launch launch, std::shared_ptr<ClientFiles> files);
  // Stops the watch and hangs up on tor, which then exits; the reaper (reaper.hpp) waits for
  // it and frees the data directory afterwards. Nothing here blocks.
  ~DaemonTorClient() override;

  asio::awaitable<std::expected<TorStream, std::string>> open_stream(std::string host,
                                                                     std::uint16_t port) override;

  class Supervisor;

 private:
  explicit DaemonTorClient(std::shared_ptr<Supervisor> supervisor)
      : supervisor_(std::move(supervisor)) {}
  // Why tor ended when the listener turns out to have gone with it, else `error`.
  asio::awaitable<std::string> explain_lost_listener(std::uint64_t generation, std::string error);

  std::shared_ptr<Supervisor> supervisor_;
};

}  // namespace tor::client
