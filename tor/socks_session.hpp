#pragma once
// One connection of the loopback SOCKS5 relay: no authentication, CONNECT to a domain name
// only, fixed 10-byte replies, then the bytes relayed through a Tor stream.

#include <asio.hpp>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "tor/tor_client.hpp"

namespace tor {

// How a session ends after a refusal it answered, or after a host that is not UTF-8.
std::error_code socks_refused();

// Success only when the relay ended without error; otherwise the I/O error or socks_refused().
using SessionResult = std::expected<void, std::error_code>;

// Runs on the client connection's executor, which must serialise its handlers: a strand of its
// own, or a context run by one thread. Every read is exact, so bytes sent right behind the
// request are relayed, not consumed. No time-out.
asio::awaitable<SessionResult> socks_session(asio::ip::tcp::socket client,
                                             TorClientHandle tor_client,
                                             std::vector<std::string> allowed_hosts);

}  // namespace tor
