/*
 * Runs the server side of a SOCKS5 handshake on one client connection and then relays it.
 * negotiate reads the greeting, answers with a method selection, reads the request head and the
 * destination, and checks the host. socks_session then opens a Tor stream to that destination,
 * writes the success reply and hands both ends to copy_both_ways. Each step returns an expected,
 * and the first error ends the session and is passed up unchanged.
 */
#include "tor/socks_session.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "tor/as_result.hpp"
#include "tor/copy_both_ways.hpp"
#include "tor/host_allowed.hpp"
#include "tor/socks_reply.hpp"
#include "tor/utf8.hpp"

namespace tor {
namespace {

using asio::ip::tcp;

constexpr std::uint8_t socks_version = 0x05;
constexpr std::uint8_t no_authentication = 0x00;
constexpr std::uint8_t command_connect = 0x01;
constexpr std::uint8_t address_domain_name = 0x03;

// Gives socks_refused() a category of its own, so it never compares equal to an operating-system
// error with the same value.
class SocksCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "socks"; }
  // Every value gets the same text; only the value 1 is ever made.
  std::string message(int) const override { return "socks"; }
};

template <class T>
using Step = asio::awaitable<std::expected<T, std::error_code>>;

// Reads exactly `bytes.size()` bytes, never more; end of stream before that is an error.
asio::awaitable<std::error_code> read_exactly(tcp::socket& client, std::span<std::uint8_t> bytes) {
  // A greeting with NMETHODS 0 gives an empty span; nothing is read and no error results.
  if (bytes.empty()) co_return std::error_code{};
  // async_read with a plain buffer finishes only when the buffer is full or on error, so an end of
  // stream partway through comes back as eof.
  auto [ec, n] =
      co_await asio::async_read(client, asio::buffer(bytes.data(), bytes.size()), as_result);
  co_return ec;
}

template <std::size_t N>
asio::awaitable<std::error_code> write_fully(tcp::socket& client,
                                             const std::array<std::uint8_t, N>& bytes) {
  auto [ec, n] = co_await asio::async_write(client, asio::buffer(bytes), as_result);
  co_return ec;
}

struct Greeting {
  std::uint8_t version = 0;
  std::vector<std::uint8_t> methods;
};

struct RequestHead {
  std::uint8_t version = 0;
  std::uint8_t command = 0;
  std::uint8_t reserved = 0;
  std::uint8_t address_type = 0;
};

struct Destination {
  std::string host;
  std::uint16_t port = 0;
};

// Steps 1 and 2: VER and NMETHODS, then the method list, read whole before VER is looked at.
Step<Greeting> read_greeting(tcp::socket& client) {
  std::array<std::uint8_t, 2> head{};
  if (auto ec = co_await read_exactly(client, head)) co_return std::unexpected(ec);
  // head[1] sizes the list: for 05 02, two method bytes follow. They are read before any check, so
  // a greeting with a wrong version still has its bytes consumed.
  Greeting greeting{head[0], std::vector<std::uint8_t>(head[1])};
  if (auto ec = co_await read_exactly(client, greeting.methods)) co_return std::unexpected(ec);
  co_return greeting;
}

// Step 3.
const socks_reply::MethodSelection& select_method(const Greeting& greeting) {
  // Accepted only for version 5 with method 0x00 somewhere in the list. Any other greeting,
  // including one with an empty list, gets 05 FF.
  const bool accepted =
      greeting.version == socks_version &&
      std::ranges::find(greeting.methods, no_authentication) != greeting.methods.end();
  return accepted ? socks_reply::method_accepted : socks_reply::no_acceptable_method;
}

// Step 4: VER, CMD, RSV, ATYP; nothing of the address yet.
Step<RequestHead> read_request_head(tcp::socket& client) {
  std::array<std::uint8_t, 4> head{};
  if (auto ec = co_await read_exactly(client, head)) co_return std::unexpected(ec);
  co_return RequestHead{head[0], head[1], head[2], head[3]};
}

// RSV may hold anything.
bool request_supported(const RequestHead& head) {
  return head.version == socks_version && head.command == command_connect &&
         head.address_type == address_domain_name;
}

// Step 5: LEN, the host name, the port in network byte order.
Step<Destination> read_destination(tcp::socket& client) {
  std::array<std::uint8_t, 1> length{};
  if (auto ec = co_await read_exactly(client, length)) co_return std::unexpected(ec);
  // LEN bytes of name plus two of port. For LEN 11, thirteen bytes are read: the first eleven
  // become the host and the last two, 01 BB, give port 443. LEN 0 gives an empty host.
  std::vector<std::uint8_t> bytes(length[0] + 2u);
  if (auto ec = co_await read_exactly(client, bytes)) co_return std::unexpected(ec);
  const auto port_at = bytes.end() - 2;
  co_return Destination{std::string(bytes.begin(), port_at),
                        static_cast<std::uint16_t>(port_at[0] << 8 | port_at[1])};
}

}  // namespace

std::error_code socks_refused() {
  // One static object, so every call yields the same category address, which is what error_code
  // equality compares.
  static const SocksCategory category;
  return {1, category};
}

namespace {

// Always ends in an error: the write's own error if the reply could not be sent, otherwise
// socks_refused().
Step<void> refuse(tcp::socket& client, const socks_reply::RequestReply& reply) {
  if (auto ec = co_await write_fully(client, reply)) co_return std::unexpected(ec);
  co_return std::unexpected(socks_refused());
}

// Steps 1 to 6: the destination of an accepted request, or how the session ends. The method
// list and everything else read here go with this frame, before the relay starts.
Step<Destination> negotiate(tcp::socket& client, const std::vector<std::string>& allowed_hosts) {
  auto greeting = co_await read_greeting(client);
  if (!greeting) co_return std::unexpected(greeting.error());
  const auto& selection = select_method(*greeting);
  if (auto ec = co_await write_fully(client, selection)) co_return std::unexpected(ec);
  // Once 05 FF has been written the session ends; the client learns of the refusal from that
  // reply.
  if (selection != socks_reply::method_accepted) co_return std::unexpected(socks_refused());

  auto head = co_await read_request_head(client);
  if (!head) co_return std::unexpected(head.error());
  // The address bytes of an unsupported request are never read; the reply is written and the
  // session ends.
  if (!request_supported(*head))
    co_return std::unexpected((co_await refuse(client, socks_reply::not_supported)).error());

  auto destination = co_await read_destination(client);
  if (!destination) co_return std::unexpected(destination.error());
  // A host that is not valid UTF-8 ends the session without any reply written.
  if (!is_valid_utf8(destination->host)) co_return std::unexpected(socks_refused());
  // Checked only after the whole request was read, so the not_allowed reply follows the complete
  // request.
  if (!host_allowed(allowed_hosts, destination->host))
    co_return std::unexpected((co_await refuse(client, socks_reply::not_allowed)).error());
  co_return std::move(*destination);
}

}  // namespace

asio::awaitable<SessionResult> socks_session(tcp::socket client, TorClientHandle tor_client,
                                             std::vector<std::string> allowed_hosts) {
  // allowed_hosts is owned by this frame, so negotiate's reference stays valid while it runs.
  auto destination = co_await negotiate(client, allowed_hosts);
  if (!destination) co_return std::unexpected(destination.error());

  // The library's error text is not needed: the client learns only the reply code.
  auto stream = co_await tor_client->open_stream(std::move(destination->host), destination->port);
  // Any failure to open the stream becomes reply code 04 and the session ends with
  // socks_refused().
  if (!stream) co_return co_await refuse(client, socks_reply::host_unreachable);
  // Written only after the stream opened. Bytes the client already sent behind the request stay in
  // the socket for copy_both_ways.
  if (auto ec = co_await write_fully(client, socks_reply::succeeded)) co_return std::unexpected(ec);

  auto relayed = co_await copy_both_ways(client, *stream);
  // A relay error is returned as it came; a clean end yields the empty success.
  if (!relayed) co_return std::unexpected(relayed.error());
  co_return SessionResult{};
}

}  // namespace tor
