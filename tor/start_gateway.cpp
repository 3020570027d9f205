#include "tor/start_gateway.hpp"

#include "tor/accept_loop.hpp"
#include "tor/crypto_provider.hpp"
#include "tor/listener.hpp"

namespace tor {

asio::awaitable<std::expected<std::uint16_t, std::string>> start_gateway(
    const std::filesystem::path& tor_dir, std::vector<std::string> allowed_hosts,
    const Bootstrap& bootstrap) {
  // Before any client exists; a provider installed by an earlier attempt stays.
  (void)install_crypto_provider();

  auto state_dir = tor_dir / "state";
  auto cache_dir = tor_dir / "cache";
  auto config = build_tor_config(tor_config_from_dirs(std::move(state_dir), std::move(cache_dir)));
  if (!config) co_return std::unexpected(std::move(config.error()));

  auto tor_client = co_await bootstrap(std::move(*config));
  if (!tor_client) co_return std::unexpected(std::move(tor_client.error()));

  const auto executor = co_await asio::this_coro::executor;
  auto listener = bind_listener(executor, "127.0.0.1", 0);
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  const auto port = local_port(*listener);
  if (!port) co_return std::unexpected(port.error());

  // Listening since the bind: a connection made as soon as the page knows the port is taken.
  spawn_accept_loop(std::move(*listener), std::move(*tor_client), std::move(allowed_hosts), *port);
  co_return *port;
}

}  // namespace tor
