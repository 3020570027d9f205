// How relayed streams end through the real tor, in both orders. tor's streams have no
// half-close, so a client's half-close must not reach tor, and tor's end of a stream must not
// turn what the client still sends into a broken relay. Each read is bounded (RawClient's
// guard), so a relay that hangs fails the test instead of stopping it.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "tests/support/eventually.hpp"
#include "tests/support/tor_testnet_environment.hpp"
#include "tests/tor_relay/raw_client.hpp"
#include "tests/tornet/tornet_helpers.hpp"
#include "tor/start_gateway.hpp"

namespace {

using namespace std::chrono_literals;
using testnet::LocalHttpServer;
using testnet::shared_tor_network;
using tor_test::Bytes;
using tor_test::End;
using tor_test::hex;
using tor_test::RawClient;
using tor_test::text_bytes;
using tor_test::to_hex;
using tornet::body_of;
using tornet::bootstrap_in_testnet;
using tor_test::operator+;

const Bytes greeting = hex("05 01 00");
const std::string opened = "05 00 05 00 00 01 00 00 00 00 00 00";

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// One gateway for the suite; a relayed stream for each case.
class GatewayHalfClose : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = new shell::Runtime(2);
    const tor::Bootstrap bootstrap = bootstrap_in_testnet;
    auto port = tornet::run(
        *runtime_, tor::start_gateway(shared_tor_network().make_dir("gateway-half-close") / "tor",
                                      {shared_tor_network().onion_host()}, bootstrap));
    if (port)
      port_ = *port;
    else
      start_error_ = new std::string(port.error());
  }
  static void TearDownTestSuite() {
    // The accept loop holds the client for the runtime's life.
    delete runtime_;
    delete start_error_;
  }
  void SetUp() override {
    ASSERT_NE(port_, 0) << "gateway start failed: " << *start_error_;
    onion_ = shared_tor_network().onion_host();
  }

  // A client with its stream to the onion service open. Until the client has the service's
  // descriptor the relay answers REP 04, so this tries again for a while.
  std::unique_ptr<RawClient> relayed() {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto client = std::make_unique<RawClient>(port_);
      client->send(greeting + tor_test::connect_request(onion_, 80));
      if (to_hex(client->read(12)) == opened) return client;
      std::this_thread::sleep_for(500ms);
    }
    return nullptr;
  }

  std::string head(std::string_view method, std::string_view path) const {
    return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + onion_ +
           "\r\nConnection: close\r\n";
  }

  static shell::Runtime* runtime_;
  static std::uint16_t port_;
  static std::string* start_error_;
  std::string onion_;
};

shell::Runtime* GatewayHalfClose::runtime_ = nullptr;
std::uint16_t GatewayHalfClose::port_ = 0;
std::string* GatewayHalfClose::start_error_ = nullptr;

TEST_F(GatewayHalfClose, RequestThenHalfCloseGetsTheWholeResponse) {
  auto client = relayed();
  ASSERT_TRUE(client);
  client->send(text_bytes(head("GET", testnet::kConfigPath) + "\r\n"));
  client->shutdown_send();
  End end{};
  const std::string response = text_of(client->read_to_end(end));
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
  EXPECT_EQ(body_of(response), testnet::kConfigBody);
  EXPECT_EQ(end, End::eof);
}

TEST_F(GatewayHalfClose, EchoOfHundredsOfKilobytesThenHalfCloseComesBackWhole) {
  auto client = relayed();
  ASSERT_TRUE(client);
  Bytes payload(384 * 1024);
  std::mt19937 random(11);
  for (auto& b : payload) b = static_cast<std::uint8_t>(random());
  // The service echoes while it reads, so the client reads while it sends.
  std::thread writer([&] {
    client->send(text_bytes(head("POST", LocalHttpServer::kEchoPath) +
                            "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n"));
    for (std::size_t at = 0; at < payload.size(); at += 7001)
      client->send(
          Bytes(payload.begin() + at, payload.begin() + std::min(payload.size(), at + 7001)));
    client->shutdown_send();
  });
  End end{};
  const std::string response = text_of(client->read_to_end(end));
  writer.join();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response.substr(0, 200);
  const std::string body = body_of(response);
  EXPECT_EQ(body.size(), payload.size());
  EXPECT_TRUE(body == text_of(payload));
  EXPECT_EQ(end, End::eof);
}

TEST_F(GatewayHalfClose, ServiceThatAnswersAndClosesFirstIsReadWholeWhileTheClientSends) {
  auto client = relayed();
  ASSERT_TRUE(client);
  client->send(text_bytes(head("GET", LocalHttpServer::kAnswerFirstPath) + "\r\n"));
  // The client goes on sending while the answer comes and after the service has ended.
  std::atomic<bool> stop{false};
  std::atomic<int> send_error{0};
  std::atomic<std::size_t> sent{0};
  std::thread writer([&] {
    const std::string filler(4096, 'x');
    while (!stop) {
      const ssize_t n =
          ::send(client->fd(), filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        send_error = errno;
        return;
      }
      if (n > 0) sent += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(1ms);
    }
  });
  End end{};
  const std::string response = text_of(client->read_to_end(end));
  // The relay half-closed toward the client and still takes what the client sends.
  const std::size_t sent_at_the_end = sent;
  test_support::eventually([&] { return sent >= sent_at_the_end + 16 * 1024 || send_error != 0; },
                           30s);
  EXPECT_GE(sent, sent_at_the_end + 16 * 1024);
  stop = true;
  writer.join();

  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response.substr(0, 200);
  EXPECT_EQ(body_of(response).size(), LocalHttpServer::answer_first_body().size());
  EXPECT_TRUE(body_of(response) == LocalHttpServer::answer_first_body());
  EXPECT_EQ(end, End::eof);
  EXPECT_EQ(send_error, 0) << std::strerror(send_error);

  // Once the client ends too, both close cleanly.
  client->send(text_bytes("late words"));
  client->shutdown_send();
  End last{};
  EXPECT_TRUE(client->read_to_end(last).empty());
  EXPECT_EQ(last, End::eof);
}

}  // namespace
