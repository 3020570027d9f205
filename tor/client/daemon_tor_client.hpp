#pragma once
// The TorClient over a bootstrapped tor child: streams through its SOCKS listener; the idle
// control connection that owns tor lives as long as the client.

#include <asio.hpp>
#include <memory>

#include "tor/client/tor_process.hpp"
#include "tor/client/unique_fd.hpp"
#include "tor/tor_client.hpp"

namespace tor::client {

class DaemonTorClient final : public TorClient {
 public:
  DaemonTorClient(std::unique_ptr<TorProcess> process, UniqueFd control,
                  asio::generic::stream_protocol::endpoint socks)
      : process_(std::move(process)), control_(std::move(control)), socks_(std::move(socks)) {}
  // Hangs up the control connection, which makes tor exit, and waits until it has: the data
  // directory's lock is free when this returns. Blocks for as long as tor takes to go.
  ~DaemonTorClient() override;

  asio::awaitable<std::expected<TorStream, std::string>> open_stream(std::string host,
                                                                     std::uint16_t port) override;

 private:
  // tor's own exit explanation when it turns out to have ended, else `error`.
  asio::awaitable<std::string> explain_lost_listener(std::string error);

  std::unique_ptr<TorProcess> process_;
  UniqueFd control_;
  const asio::generic::stream_protocol::endpoint socks_;
};

}  // namespace tor::client
