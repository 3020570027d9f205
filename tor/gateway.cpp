#include "tor/gateway.hpp"

#include "tor/tor_client.hpp"
#include "tor/tor_start.hpp"

namespace tor {

asio::awaitable<void> tor_start_task(shell::CommandCall call, std::string identifier) {
  // A named local, not a braced temporary in the co_await operand: GCC 12 destroys such a
  // temporary twice.
  TorStartContext context{std::move(identifier), &SocksPortCell::process(),
                          Bootstrap(&bootstrap_client)};
  co_await tor_start(std::move(call), std::move(context));
}

}  // namespace tor
