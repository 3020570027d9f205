/*
 * Stores the port once a start succeeds and keeps concurrent starts in line until then. A fast
 * path reads the atomic flag; otherwise the call waits for the permit, runs start, then either
 * publishes the port and closes the source or releases the permit to the next waiter.
 */
#include "tor/socks_port.hpp"

#include <cstdio>
#include <cstdlib>

namespace tor {

SocksPortCell& SocksPortCell::process() {
  // Allocated and never deleted, so no destructor runs at exit.
  static SocksPortCell* cell = new SocksPortCell;
  return *cell;
}

std::optional<std::uint16_t> SocksPortCell::stored() const {
  if (!set_.load(std::memory_order_acquire)) return std::nullopt;
  return port_;
}

asio::awaitable<std::expected<std::uint16_t, std::string>> SocksPortCell::port_or_start(
    Start start) {
  if (auto port = stored()) co_return *port;
  if (!co_await permits_.acquire()) {
    // Refused: the source closes only after a port was stored.
    auto port = stored();
    if (!port) {
      std::fputs("socks port cell closed without a port\n", stderr);
      std::abort();
    }
    co_return *port;
  }
  auto started = co_await start();
  if (started) {
    port_ = *started;
    set_.store(true, std::memory_order_release);
    permits_.close();
  } else {
    permits_.release();
  }
  co_return started;
}

}  // namespace tor
