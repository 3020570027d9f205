// Running out of descriptors while the relay carries connections: relays already open go on,
// sessions that need a Tor stream now are refused with REP 04, connections that arrive wait in
// the backlog (the accept loop pauses instead of spinning), and once descriptors are free again
// every waiting connection is served on the same port and nothing stays behind.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "tests/gateway_faults/echo_gateway.hpp"
#include "tests/support/cpu_seconds.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/tor_relay/descriptor_exhaustion.hpp"
#include "tests/tor_relay/raw_client.hpp"

namespace gateway_faults {
namespace {

using namespace std::chrono_literals;
using tor_test::Bytes;
using tor_test::hex;
using tor_test::operator+;
using tor_test::RawClient;
using tor_test::to_hex;

constexpr int kRelaying = 50;
constexpr int kBetweenGreetingAndRequest = 20;
constexpr int kQueued = 100;  // within the backlog of 128
const Bytes greeting = hex("05 01 00");
const Bytes method_accepted = hex("05 00");
const Bytes succeeded = hex("05 00 00 01 00 00 00 00 00 00");
const Bytes host_unreachable = hex("05 04 00 01 00 00 00 00 00 00");

Bytes round_bytes(int connection, int round) {
  Bytes bytes(1500);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(connection * 31 + round * 7 + i);
  return bytes;
}

bool echoes(RawClient& client, int connection, int round) {
  const Bytes sent = round_bytes(connection, round);
  client.send(sent);
  return client.read(sent.size()) == sent;
}

TEST(DescriptorExhaustionUnderLoad, RelaysGoOnNewStreamsAreRefusedAndWaitingClientsAreServedAfter) {
  EchoGateway gateway(2);
  const auto request = tor_test::connect_request(echo_host, 7);
  const std::size_t at_rest = process_probe::open_sockets();

  std::vector<std::unique_ptr<RawClient>> relaying, before_request, queued;
  for (int i = 0; i < kRelaying; ++i) {
    auto& client = relaying.emplace_back(std::make_unique<RawClient>(gateway.port()));
    client->send(greeting + request);
    ASSERT_EQ(to_hex(client->read(12)), to_hex(method_accepted + succeeded));
    ASSERT_TRUE(echoes(*client, i, 0));
  }
  for (int i = 0; i < kBetweenGreetingAndRequest; ++i) {
    auto& client = before_request.emplace_back(std::make_unique<RawClient>(gateway.port()));
    client->send(greeting);
    ASSERT_EQ(to_hex(client->read(2)), to_hex(method_accepted));
  }
  // Their sockets exist before the descriptors run out; they connect afterwards.
  for (int i = 0; i < kQueued; ++i) queued.push_back(std::make_unique<RawClient>());
  const auto opened_before = gateway.tor_client().opened();

  tor_test::DescriptorExhaustion exhaustion;
  ASSERT_GT(exhaustion.held(), 0u);
  const double cpu_before = test_support::process_cpu_seconds();
  const auto exhausted_at = std::chrono::steady_clock::now();
  for (auto& client : queued) {
    client->connect(gateway.port());  // completed by the kernel, left in the backlog
    client->send(greeting);
  }
  // Open relays need no new descriptor.
  int relays_working = 0;
  for (int i = 0; i < kRelaying; ++i) relays_working += echoes(*relaying[i], i, 1);
  EXPECT_EQ(relays_working, kRelaying);

  std::this_thread::sleep_until(exhausted_at + 1500ms);
  int answered_while_exhausted = 0;
  for (auto& client : queued) answered_while_exhausted += client->readable_within(0);
  EXPECT_EQ(answered_while_exhausted, 0);
  const double cpu_exhausted = test_support::process_cpu_seconds() - cpu_before;
  std::printf(
      "[ measured ] CPU used in 1.5 s out of descriptors with %d relaying, %d waiting "
      "sessions and %d queued connections: %.3f s\n",
      kRelaying, kBetweenGreetingAndRequest, kQueued, cpu_exhausted);
  testing::Test::RecordProperty("exhausted_cpu_seconds", std::to_string(cpu_exhausted));
  EXPECT_LT(cpu_exhausted, 0.5);

  // A session that asks for its stream now cannot open one. Each refusal frees its descriptor;
  // take it again, so that the next session meets the same shortage.
  int refused = 0;
  for (auto& client : before_request) {
    exhaustion.refill();
    client->send(request);
    tor_test::End end{};
    const Bytes reply = client->read_to_end(end);
    refused += to_hex(reply) == to_hex(host_unreachable) && end == tor_test::End::eof;
  }
  EXPECT_EQ(refused, kBetweenGreetingAndRequest);
  EXPECT_EQ(gateway.tor_client().opened(), opened_before);
  EXPECT_EQ(gateway.tor_client().failed(), static_cast<std::uint64_t>(kBetweenGreetingAndRequest));
  before_request.clear();

  exhaustion.release();
  const auto released_at = std::chrono::steady_clock::now();
  int served = 0;
  for (int i = 0; i < kQueued; ++i) {
    RawClient& client = *queued[i];
    if (to_hex(client.read(2)) != to_hex(method_accepted)) continue;
    client.send(request);
    if (to_hex(client.read(10)) != to_hex(succeeded)) continue;
    served += echoes(client, 1000 + i, 0);
  }
  const double recovery_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - released_at).count();
  EXPECT_EQ(served, kQueued);
  std::printf("[ measured ] queued connections served after the release: %d of %d in %.3f s\n",
              served, kQueued, recovery_seconds);
  for (int i = 0; i < kRelaying; ++i) EXPECT_TRUE(echoes(*relaying[i], i, 2)) << i;

  // Still the first listener's port.
  {
    RawClient later(gateway.port());
    later.send(greeting + request);
    EXPECT_EQ(to_hex(later.read(12)), to_hex(method_accepted + succeeded));
    later.shutdown_send();
    tor_test::End end{};
    EXPECT_TRUE(later.read_to_end(end).empty());
    EXPECT_EQ(end, tor_test::End::eof);
  }

  relaying.clear();
  queued.clear();
  EXPECT_TRUE(test_support::eventually([&] { return process_probe::open_sockets() == at_rest; }))
      << process_probe::open_sockets() - at_rest << " sockets left behind";
}

}  // namespace
}  // namespace gateway_faults
