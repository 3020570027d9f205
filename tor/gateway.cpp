#include "tor/gateway.hpp"

#include "tor/tor_client.hpp"
#include "tor/tor_start.hpp"

namespace tor {

asio::awaitable<void> tor_start_task(shell::CommandCall call, std::string identifier) {
  co_await tor_start(std::move(call),
                     TorStartContext{std::move(identifier), &SocksPortCell::process(),
                                     Bootstrap(&bootstrap_client)});
}

}  // namespace tor
