/*
 * Drives the relay as a SOCKS5 client for load tests. socks_connect opens TCP to the relay on the
 * loopback address, sends the greeting and a CONNECT by domain name in one write, and checks the
 * twelve reply bytes. echo_round then sends a payload while reading as many bytes back, and finish
 * half-closes and waits for end of stream. echo_session runs these in that order on one socket,
 * and each step returns an error text instead of throwing.
 */
#include "tests/gateway_faults/socks_echo_client.hpp"

#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <random>

#include "tests/gateway_faults/echo_gateway.hpp"
#include "tor/as_result.hpp"

namespace gateway_faults {
namespace {

using asio::ip::tcp;

// The greeting and the CONNECT request with a length-prefixed host go into one buffer, so
// socks_connect sends both with a single write before reading any reply.
std::vector<std::uint8_t> connect_bytes(const std::string& host, std::uint16_t port) {
  std::vector<std::uint8_t> out{0x05, 0x01, 0x00, 0x05,
                                0x01, 0x00, 0x03, static_cast<std::uint8_t>(host.size())};
  for (char c : host) out.push_back(static_cast<std::uint8_t>(c));
  // The port goes in network order, high byte first: port 7 gives 0x00 then 0x07.
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port & 0xFF));
  return out;
}

// Reduces a full write or read to its error code, so echo_round can join the two with the &&
// operator and get both codes back.
asio::awaitable<std::error_code> write_all(tcp::socket& socket, asio::const_buffer bytes) {
  auto [ec, n] = co_await asio::async_write(socket, bytes, tor::as_result);
  co_return ec;
}

asio::awaitable<std::error_code> read_all(tcp::socket& socket, asio::mutable_buffer bytes) {
  auto [ec, n] = co_await asio::async_read(socket, bytes, tor::as_result);
  co_return ec;
}

}  // namespace

std::vector<std::uint8_t> payload_for(std::uint32_t connection, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Seeding from the connection number makes the payload repeat for the same connection and differ
  // between connections; the shift and cast keep bits 7 to 14 of each output.
  std::minstd_rand random(connection + 1);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() >> 7);
  return bytes;
}

asio::awaitable<std::expected<tcp::socket, std::string>> socks_connect(
    asio::any_io_executor executor, std::uint16_t relay_port, std::string host,
    std::uint16_t port) {
  tcp::socket socket(executor);
  const tcp::endpoint relay(asio::ip::make_address_v4("127.0.0.1"), relay_port);
  if (auto [ec] = co_await socket.async_connect(relay, tor::as_result); ec)
    co_return std::unexpected("connect: " + ec.message());
  const auto request = connect_bytes(host, port);
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), tor::as_result); ec)
    co_return std::unexpected("request: " + ec.message());
  // This is the two-byte method reply followed by the ten-byte CONNECT reply with an IPv4 bound
  // address; async_read completes only once all twelve bytes have arrived.
  std::array<std::uint8_t, 12> replies{};
  if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(replies), tor::as_result); ec)
    co_return std::unexpected("replies: " + ec.message());
  constexpr std::array<std::uint8_t, 12> expected{0x05, 0x00, 0x05, 0x00, 0x00, 0x01,
                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The whole reply must match byte for byte, including the bound address and port.
  if (replies != expected) co_return std::unexpected("unexpected replies");
  co_return std::move(socket);
}

asio::awaitable<Outcome> echo_round(tcp::socket& socket, std::span<const std::uint8_t> payload) {
  using namespace asio::experimental::awaitable_operators;
  std::vector<std::uint8_t> echoed(payload.size());
  // Writing and reading run at once, so a payload larger than the socket buffers does not stall
  // with the echo backing up while the write still waits.
  auto [written, read] =
      co_await (write_all(socket, asio::buffer(payload.data(), payload.size())) &&
                read_all(socket, asio::buffer(echoed)));
  if (written) co_return std::unexpected("write: " + written.message());
  if (read) co_return std::unexpected("read back: " + read.message());
  if (!std::equal(echoed.begin(), echoed.end(), payload.begin()))
    co_return std::unexpected("echoed bytes differ");
  co_return Outcome{};
}

asio::awaitable<Outcome> finish(tcp::socket& socket) {
  std::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return std::unexpected("half-close: " + ec.message());
  std::array<std::uint8_t, 1> extra{};
  // One byte is enough to tell a stray byte from end of stream, and the socket is closed on every
  // outcome before it is judged.
  auto [read_error, n] = co_await socket.async_read_some(asio::buffer(extra), tor::as_result);
  socket.close(ec);
  if (read_error != asio::error::eof)
    co_return std::unexpected(read_error ? "end: " + read_error.message()
                                         : std::string("a byte after the echo"));
  co_return Outcome{};
}

asio::awaitable<Outcome> echo_session(asio::any_io_executor executor, std::uint16_t relay_port,
                                      std::uint32_t connection, std::size_t size, int rounds) {
  auto socket = co_await socks_connect(executor, relay_port, echo_host, 7);
  if (!socket) co_return std::unexpected(socket.error());
  const auto payload = payload_for(connection, size);
  // The same payload goes out every round; with zero or fewer rounds the session connects and goes
  // straight to finish.
  for (int i = 0; i < rounds; ++i) {
    if (auto round = co_await echo_round(*socket, payload); !round) co_return round;
  }
  co_return co_await finish(*socket);
}

}  // namespace gateway_faults
