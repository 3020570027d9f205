// The gateway over the real Tor client when its tor is signalled. A reload (SIGHUP) leaves it
// serving. A killed tor: relayed streams end toward their clients, bytes sent into a dead
// stream are dropped until the client ends too, streams asked for while no new tor runs are
// refused with REP 04, and then a new tor serves the same port. Each read is bounded
// (RawClient's guard), so a session that hangs fails the test instead of stopping it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "tests/support/eventually.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/tor_testnet_environment.hpp"
#include "tests/tor_relay/raw_client.hpp"
#include "tests/tornet/tornet_helpers.hpp"
#include "tor/start_gateway.hpp"

namespace {

using namespace std::chrono_literals;
using testnet::shared_tor_network;
using tor_test::Bytes;
using tor_test::End;
using tor_test::hex;
using tor_test::RawClient;
using tor_test::text_bytes;
using tor_test::to_hex;
using tornet::bootstrap_in_testnet;
using tor_test::operator+;

const Bytes greeting = hex("05 01 00");
const std::string opened = "05 00 05 00 00 01 00 00 00 00 00 00";
const std::string unreachable = "05 04 00 01 00 00 00 00 00 00";
constexpr int kRelaying = 4;
constexpr int kBeforeRequest = 2;
constexpr int kAfterDeath = 3;

std::string request_head(const std::string& host) {
  return "GET " + std::string(testnet::kConfigPath) + " HTTP/1.1\r\nHost: " + host +
         "\r\nConnection: close\r\n";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Until the new client has the service's descriptor the relay answers REP 04; then a whole
// page comes through.
bool page_comes_through(std::uint16_t port, const std::string& onion) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    RawClient client(port);
    client.send(greeting + tor_test::connect_request(onion, 80));
    if (to_hex(client.read(12)) == opened) {
      client.send(text_bytes(request_head(onion) + "\r\n"));
      End end{};
      const Bytes response = client.read_to_end(end);
      const std::string text(response.begin(), response.end());
      return end == End::eof && text.ends_with(testnet::kConfigBody);
    }
    std::this_thread::sleep_for(500ms);
  }
  return false;
}

TEST(GatewayTorSignals, AReloadLeavesTheGatewayServing) {
  auto& network = shared_tor_network();
  const std::string onion = network.onion_host();
  shell::Runtime runtime(2);
  const auto dir = network.make_dir("gateway-tor-hup") / "tor";
  const tor::Bootstrap bootstrap = bootstrap_in_testnet;
  auto port = tornet::run(runtime, tor::start_gateway(dir, {onion}, bootstrap));
  ASSERT_TRUE(port) << port.error();
  const auto tors = tornet::children_of(::getpid(), (dir / "state").native());
  ASSERT_EQ(tors.size(), 1u);
  ASSERT_TRUE(page_comes_through(*port, onion));

  // tor handles the signal within milliseconds; a reload of the torrc as written would turn
  // the network off again and every CONNECT after it would get REP 04.
  ASSERT_EQ(::kill(tors[0], SIGHUP), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(page_comes_through(*port, onion));
  EXPECT_EQ(tornet::children_of(::getpid(), (dir / "state").native()), tors)
      << "the reload was survived by another tor than the first";
}

TEST(GatewayTorDeath, RelayedStreamsEndAndANewTorServesTheSamePort) {
  auto& network = shared_tor_network();
  const std::string onion = network.onion_host();
  shell::Runtime runtime(2);
  const auto dir = network.make_dir("gateway-tor-death") / "tor";
  const tor::Bootstrap bootstrap = bootstrap_in_testnet;
  auto port = tornet::run(runtime, tor::start_gateway(dir, {onion}, bootstrap));
  ASSERT_TRUE(port) << port.error();
  const auto tors = tornet::children_of(::getpid(), (dir / "state").native());
  ASSERT_EQ(tors.size(), 1u);

  // Ours: the onion service's HTTP server runs in this process too, and closes its connections
  // once the service's tor has noticed, on the network's time.
  const auto sockets = [&] { return process_probe::open_sockets_except_port(network.http_port()); };
  const std::size_t at_rest = sockets();
  ASSERT_TRUE(page_comes_through(*port, onion));
  ASSERT_TRUE(test_support::eventually([&] { return sockets() == at_rest; }));

  // Relaying when tor dies: the onion service still waits for the end of their requests.
  std::vector<std::unique_ptr<RawClient>> relaying, before_request;
  for (int i = 0; i < kRelaying; ++i) {
    auto& client = relaying.emplace_back(std::make_unique<RawClient>(*port));
    client->send(greeting + tor_test::connect_request(onion, 80));
    ASSERT_EQ(to_hex(client->read(12)), opened) << i;
    client->send(text_bytes(request_head(onion)));
  }
  for (int i = 0; i < kBeforeRequest; ++i) {
    auto& client = before_request.emplace_back(std::make_unique<RawClient>(*port));
    client->send(greeting);
    ASSERT_EQ(to_hex(client->read(2)), "05 00") << i;
  }
  // For each relay the client, the accepted connection and the Tor stream; for each session
  // that waits for its request the client and the accepted connection.
  const std::size_t held = at_rest + 3 * kRelaying + 2 * kBeforeRequest;
  ASSERT_TRUE(test_support::eventually([&] { return sockets() == held; }))
      << sockets() - at_rest << " sockets open";

  // Until lifted, every new tor fails to start, so that the gap can be seen.
  tornet::TorStartsBlocked blocked(dir / "state");
  ASSERT_EQ(::kill(tors[0], SIGKILL), 0);
  const auto killed_at = std::chrono::steady_clock::now();

  // The Tor side ended: each relay ends its direction toward the client.
  for (int i = 0; i < kRelaying; ++i) {
    End end{};
    EXPECT_TRUE(relaying[i]->read_to_end(end).empty()) << i;
    EXPECT_NE(end, End::still_open) << i;
  }
  const double relays_ended_after = seconds_since(killed_at);
  // What the clients still send into the dead stream is dropped; once they end too, the
  // sessions end and let go of both sides.
  for (auto& client : relaying) {
    const char rest[] = "\r\n";
    EXPECT_EQ(::send(client->fd(), rest, 2, MSG_NOSIGNAL), 2);
    client->shutdown_send();
  }
  // The dead tor's control connection is closed too.
  const std::size_t without_relays = at_rest - 1 + kRelaying + 2 * kBeforeRequest;
  EXPECT_TRUE(test_support::eventually([&] { return sockets() == without_relays; }))
      << sockets() - without_relays << " sockets more than expected";
  const double sessions_gone_after = seconds_since(killed_at);

  // A session that asks for its stream only now cannot get one.
  for (auto& client : before_request) {
    client->send(tor_test::connect_request(onion, 80));
    End end{};
    EXPECT_EQ(to_hex(client->read_to_end(end)), unreachable);
    EXPECT_EQ(end, End::eof);
  }
  double slowest_refusal = 0;
  for (int i = 0; i < kAfterDeath; ++i) {
    const auto asked_at = std::chrono::steady_clock::now();
    RawClient client(*port);
    client.send(greeting + tor_test::connect_request(onion, 80));
    End end{};
    EXPECT_EQ(to_hex(client.read_to_end(end)), "05 00 " + unreachable) << i;
    EXPECT_EQ(end, End::eof) << i;
    slowest_refusal = std::max(slowest_refusal, seconds_since(asked_at));
  }

  // Once a tor can start again, the next attempt (the pause doubles from 1 s) brings one up
  // behind the same port.
  blocked.lift();
  const auto lifted_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(page_comes_through(*port, onion));
  const double served_again_after = seconds_since(lifted_at);
  const auto replaced = tornet::children_of(::getpid(), (dir / "state").native());
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced[0], tors[0]);
  std::printf(
      "[ measured ] after SIGKILL of tor: %d relays ended toward their clients in %.3f s, "
      "their sessions were gone after %.3f s; slowest "
      "REP 04 for a new connection %.1f ms; served again %.1f s after tor could start\n",
      kRelaying, relays_ended_after, sessions_gone_after, slowest_refusal * 1000,
      served_again_after);

  relaying.clear();
  before_request.clear();
  EXPECT_TRUE(test_support::eventually([&] { return sockets() == at_rest; }))
      << sockets() - at_rest << " sockets left behind";
}

}  // namespace
