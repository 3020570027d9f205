#pragma once
// One attempt to start the Tor gateway: a bootstrapped client, the loopback listener and the
// accept loop.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tor/tor_client.hpp"

namespace tor {

// Creates and bootstraps a client from a configuration: bootstrap_client in the program, a
// double in tests.
using Bootstrap =
    std::function<asio::awaitable<std::expected<TorClientHandle, std::string>>(TorConfig)>;

// The port of a running gateway, or the failing step's own text, unchanged. Runs on the
// runtime's executor, where the accept loop then stays. A failure after the bootstrap releases
// the client, so the next attempt bootstraps a new one.
asio::awaitable<std::expected<std::uint16_t, std::string>> start_gateway(
    const std::filesystem::path& tor_dir, std::vector<std::string> allowed_hosts,
    const Bootstrap& bootstrap);

}  // namespace tor
