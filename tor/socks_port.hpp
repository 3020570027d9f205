#pragma once
// The process-wide cell of the SOCKS5 port: set once by the first successful start, never
// cleared. Until then its one permit lets one start run at a time, in the order calls asked.

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "tor/permit_source.hpp"

namespace tor {

class SocksPortCell {
 public:
  using Start = std::function<asio::awaitable<std::expected<std::uint16_t, std::string>>()>;

  SocksPortCell() = default;
  SocksPortCell(const SocksPortCell&) = delete;
  SocksPortCell& operator=(const SocksPortCell&) = delete;

  // The cell of the process. Never destroyed: the gateway lives until the process ends.
  static SocksPortCell& process();

  // The stored port, if a start has succeeded.
  std::optional<std::uint16_t> stored() const;

  // The stored port; otherwise waits for the permit and runs `start`. A success is stored and
  // closes the permit source, which answers every waiting call with the port; a failure returns
  // the permit to the next waiting call and is passed on. Once a port is stored, the permit
  // source is not touched.
  asio::awaitable<std::expected<std::uint16_t, std::string>> port_or_start(Start start);

  const PermitSource& permits() const { return permits_; }

 private:
  PermitSource permits_;
  std::uint16_t port_ = 0;  // written before `set_` (release), read after it (acquire)
  std::atomic<bool> set_{false};
};

}  // namespace tor
