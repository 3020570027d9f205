#pragma once
// Clients of the relay for load tests, as coroutines: many at once on a few threads. Each step
// answers an error text instead of throwing, so that one bad connection is counted, not fatal.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace gateway_faults {

using Outcome = std::expected<void, std::string>;

// `size` bytes that differ from connection to connection, so that crossed streams show.
std::vector<std::uint8_t> payload_for(std::uint32_t connection, std::size_t size);

// Connects to the relay on 127.0.0.1:`relay_port` and asks for host:port; the error unless
// both replies are exactly "method accepted" and "succeeded".
asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> socks_connect(
    asio::any_io_executor executor, std::uint16_t relay_port, std::string host, std::uint16_t port);

// Sends `payload` while reading as many bytes back; the error unless they are the same.
asio::awaitable<Outcome> echo_round(asio::ip::tcp::socket& socket,
                                    std::span<const std::uint8_t> payload);

// Half-closes and expects the far end's end of stream with no byte before it, then closes.
asio::awaitable<Outcome> finish(asio::ip::tcp::socket& socket);

// A whole session: connect, `rounds` echo rounds of `size` bytes, finish.
asio::awaitable<Outcome> echo_session(asio::any_io_executor executor, std::uint16_t relay_port,
                                      std::uint32_t connection, std::size_t size, int rounds);

}  // namespace gateway_faults
