// Clients that stop in every state of a session: before the greeting, inside it, between
// greeting and request, inside the request, the host and the port, and while relaying (silent,
// or not reading while the far end sends, or not reading while sending). The relay has no
// time-out, so each keeps its session; it must hold it without using CPU, keep serving other
// connections with only two worker threads, and release everything once the client closes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "tests/gateway_faults/echo_gateway.hpp"
#include "tests/support/cpu_seconds.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/tor_relay/raw_client.hpp"
#include "tor/as_result.hpp"

namespace gateway_faults {
namespace {

using namespace std::chrono_literals;
using tor_test::Bytes;
using tor_test::hex;
using tor_test::operator+;
using tor_test::RawClient;
using tor_test::text_bytes;
using tor_test::to_hex;

const std::string flood_host = "flood.onion";
const Bytes greeting = hex("05 01 00");
const Bytes replies = hex("05 00 05 00 00 01 00 00 00 00 00 00");
constexpr int kClientsPerState = 8;

// Writes for as long as the peer takes bytes.
asio::awaitable<void> flood(asio::ip::tcp::socket socket) {
  const std::vector<char> chunk(64 * 1024, 'f');
  for (;;) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(chunk), tor::as_result);
    if (ec) co_return;
  }
}

// Sends a mebibyte, or less if the relay stops taking bytes: far more than the client's small
// receive window and the relay's buffer toward it hold, so that the echo backs up.
std::size_t send_without_reading(int fd) {
  const std::vector<char> chunk(64 * 1024, 'u');
  std::size_t sent = 0;
  while (sent < (1u << 20)) {
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) == 0) break;
  }
  return sent;
}

Bytes without_last(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

struct Stall {
  std::string name;
  Bytes sent;
  Bytes answered;               // what the client reads before it stops
  std::size_t session_sockets;  // the accepted socket, and while relaying the Tor stream and
                                // the far end's socket
  bool sends_without_reading = false;
  bool more_to_read = false;  // bytes wait for the client, which does not read them
};

std::vector<Stall> stalls() {
  const Bytes head = hex("05 01 00 03");
  const Bytes echo_request = tor_test::connect_request(echo_host, 7);
  const Bytes host_bytes = text_bytes(echo_host);
  return {
      {"connected, nothing sent", {}, {}, 1},
      {"inside the greeting", hex("05 02 00"), {}, 1},
      {"after the greeting", greeting, hex("05 00"), 1},
      {"inside the request head", greeting + hex("05 01"), hex("05 00"), 1},
      {"inside the host",
       greeting + head + Bytes{static_cast<std::uint8_t>(host_bytes.size())} +
           Bytes(host_bytes.begin(), host_bytes.begin() + 4),
       hex("05 00"), 1},
      {"before the port",
       greeting + head + Bytes{static_cast<std::uint8_t>(host_bytes.size())} + host_bytes,
       hex("05 00"), 1},
      {"inside the port", without_last(greeting + echo_request), hex("05 00"), 1},
      {"relaying, silent after an exchange", greeting + echo_request + text_bytes("hello"),
       replies + text_bytes("hello"), 3},
      {"relaying, not reading what the far end sends",
       greeting + tor_test::connect_request(flood_host, 9), replies, 3, false, true},
      {"relaying, sending but not reading the echo", greeting + echo_request, replies, 3, true,
       true},
  };
}

// A whole fresh session through the relay: the proof that the stalled ones block nobody.
std::string fresh_session(std::uint16_t port) {
  RawClient client(port);
  client.send(greeting + tor_test::connect_request(echo_host, 7));
  if (const auto got = client.read(12); to_hex(got) != to_hex(replies))
    return "replies: " + to_hex(got);
  const Bytes payload(30000, 0x5A);
  client.send(payload);
  if (client.read(payload.size()) != payload) return "echo differs";
  client.shutdown_send();
  tor_test::End end{};
  if (!client.read_to_end(end).empty() || end != tor_test::End::eof) return "no clean end";
  return "served";
}

TEST(StalledClients, HoldTheirSessionsIdleWhileOthersAreServedAndFreeThemOnClose) {
  EchoGateway gateway(2, {{flood_host, flood}});
  const auto cases = stalls();
  const std::size_t at_rest = process_probe::open_sockets();

  std::vector<std::vector<std::unique_ptr<RawClient>>> clients(cases.size());
  std::size_t expected = at_rest;
  for (std::size_t s = 0; s < cases.size(); ++s) {
    const Stall& stall = cases[s];
    for (int i = 0; i < kClientsPerState; ++i) {
      auto client = std::make_unique<RawClient>();
      if (stall.sends_without_reading) {
        const int window = 16 * 1024;
        ::setsockopt(client->fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
      }
      client->connect(gateway.port());
      if (!stall.sent.empty()) client->send(stall.sent);
      ASSERT_EQ(to_hex(client->read(stall.answered.size())), to_hex(stall.answered)) << stall.name;
      if (stall.sends_without_reading) {
        EXPECT_GT(send_without_reading(client->fd()), 0u) << stall.name;
      }
      clients[s].push_back(std::move(client));
    }
    expected += kClientsPerState * (1 + stall.session_sockets);
  }
  // Every stalled session still holds its sockets: they are all alive.
  ASSERT_TRUE(test_support::eventually([&] { return process_probe::open_sockets() == expected; }))
      << "open " << process_probe::open_sockets() - at_rest << ", expected " << expected - at_rest;
  std::printf("[ measured ] stalled sessions: %zu, sockets open with their clients: %zu\n",
              cases.size() * kClientsPerState, expected - at_rest);

  // Let the floods fill every buffer on their way, then watch the idle process for a second. On
  // a loaded machine the floods may still be settling: the quietest of a few seconds counts,
  // since a session that polled or spun would take most of every one of them.
  std::this_thread::sleep_for(300ms);
  double cpu_idle = 1.0;
  for (int second = 0; second < 10 && cpu_idle >= 0.2; ++second) {
    const double cpu_before = test_support::process_cpu_seconds();
    std::this_thread::sleep_for(1s);
    cpu_idle = std::min(cpu_idle, test_support::process_cpu_seconds() - cpu_before);
  }
  std::printf("[ measured ] CPU used in 1 s with every session stalled: %.3f s\n", cpu_idle);
  testing::Test::RecordProperty("stalled_cpu_seconds_per_second", std::to_string(cpu_idle));
  EXPECT_LT(cpu_idle, 0.2);

  // Nothing more reached them, and none was closed; where the far end sent, bytes wait.
  for (std::size_t s = 0; s < cases.size(); ++s) {
    for (auto& client : clients[s])
      EXPECT_EQ(client->readable_within(0), cases[s].more_to_read) << cases[s].name;
  }
  EXPECT_EQ(fresh_session(gateway.port()), "served");

  // Closing a stalled client ends its session: its sockets go, the others stay.
  for (std::size_t s = 0; s < cases.size(); ++s) {
    clients[s].clear();
    expected -= kClientsPerState * (1 + cases[s].session_sockets);
    EXPECT_TRUE(test_support::eventually([&] { return process_probe::open_sockets() == expected; }))
        << cases[s].name << ": " << process_probe::open_sockets() - expected
        << " sockets more than expected after closing";
  }
  EXPECT_EQ(fresh_session(gateway.port()), "served");
  EXPECT_TRUE(test_support::eventually([&] { return process_probe::open_sockets() == at_rest; }));
}

}  // namespace
}  // namespace gateway_faults
