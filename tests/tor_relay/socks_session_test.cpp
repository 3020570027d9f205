// The relay's SOCKS5 dialogue on a real loopback socket: exact replies, and exactly how much of
// what the client sent is consumed before each reply. A connection closed with unread bytes in
// its receive queue ends in a reset, one closed after exact reads in a clean end of stream.

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

#include "tests/tor_relay/raw_client.hpp"
#include "tests/tor_relay/test_gateway.hpp"
#include "tor/as_result.hpp"

namespace tor_test {
namespace {

// The wire cases admit both hosts and make the Tor double fail on failing, so the open_failure
// case can check the host_unreachable reply.
const std::string allowed = "allowed.example.onion";
const std::string failing = "failing.example.onion";

// The fixed-length replies are ten bytes each, so method_accepted plus succeeded is the twelve
// bytes the stream tests read before any payload.
const Bytes greeting = hex("05 01 00");
const Bytes method_accepted = hex("05 00");
const Bytes no_acceptable_method = hex("05 FF");
const Bytes succeeded = hex("05 00 00 01 00 00 00 00 00 00");
const Bytes not_allowed = hex("05 02 00 01 00 00 00 00 00 00");
const Bytes host_unreachable = hex("05 04 00 01 00 00 00 00 00 00");
const Bytes not_supported = hex("05 07 00 01 00 00 00 00 00 00");

using Opened = LoopbackTorClient::Opened;

// A plain HTTP request cut to `size` bytes: "GE" reads as VER 47, NMETHODS 69.
Bytes http_request(std::size_t size) {
  std::string text = "GET /index.html HTTP/1.1\r\nHost: allowed.example.onion\r\n";
  while (text.size() < size) text += "X-Padding: 0000000000\r\n";
  // The padding line repeats until the text is at least size long, and the cut then gives exactly
  // size bytes, so 70, 71 and 100 all come from the same text.
  return text_bytes(std::string_view(text).substr(0, size));
}

// One row of the wire table: the bytes sent in one go, whether the client then half-closes, and
// what it must see. opened lists the streams the Tor double must have been asked for, in order,
// and is empty for every refused case.
struct WireCase {
  std::string name;
  Bytes sent;
  bool half_close;  // after sending: the client ends its side
  Bytes received;   // everything the client reads before the end
  End end;
  std::vector<Opened> opened;
};

// Lets gtest print a failing case by its name rather than its raw bytes.
std::ostream& operator<<(std::ostream& out, const WireCase& c) { return out << c.name; }

std::vector<WireCase> wire_cases() {
  const auto request = [](std::string_view host, std::uint16_t port) {
    return connect_request(host, port);
  };
  // A case that sends no more than the relay reads ends in eof, and one with bytes beyond what it
  // consumes ends in reset. For example, http_request(70) is one byte short of 2 + 69, so the
  // relay waits and only the half-close ends it. At 71 it refuses and closes cleanly. At 100, 29
  // bytes stay unread and the close becomes a reset.
  return {
      // The greeting.
      {"no_authentication", greeting, true, method_accepted, End::eof, {}},
      {"password_then_none", hex("05 02 02 00"), true, method_accepted, End::eof, {}},
      {"password_only", hex("05 01 02"), false, no_acceptable_method, End::eof, {}},
      {"no_methods", hex("05 00"), false, no_acceptable_method, End::eof, {}},
      {"version_4_waits_for_its_methods", hex("04 03 00 01"), true, {}, End::eof, {}},
      {"version_4_after_its_methods",
       hex("04 03 00 01 02"),
       false,
       no_acceptable_method,
       End::eof,
       {}},
      {"socks4_head_waits_for_one_more_byte", hex("04 01"), true, {}, End::eof, {}},
      {"socks4_connect_has_one_more_byte_read",
       hex("04 01 00 50 7F 00 00 01 00"),
       false,
       no_acceptable_method,
       End::reset,
       {}},
      {"http_request_short_of_69_methods", http_request(70), true, {}, End::eof, {}},
      {"http_request_with_69_methods", http_request(71), false, no_acceptable_method, End::eof, {}},
      {"http_request_longer", http_request(100), false, no_acceptable_method, End::reset, {}},
      {"closed_during_greeting", hex("05"), true, {}, End::eof, {}},
      // The request head.
      {"closed_during_request", greeting + hex("05 01"), true, method_accepted, End::eof, {}},
      {"reserved_byte_ignored",
       greeting + hex("05 01 FF 03 15") + text_bytes(allowed) + hex("00 50"),
       true,
       method_accepted + succeeded,
       End::eof,
       {{allowed, 80}}},
      {"ipv4_address_not_read",
       greeting + hex("05 01 00 01 7F 00 00 01 00 50"),
       false,
       method_accepted + not_supported,
       End::reset,
       {}},
      {"ipv6_address_not_read",
       greeting + hex("05 01 00 04") + Bytes(18, 0x01),
       false,
       method_accepted + not_supported,
       End::reset,
       {}},
      {"bind_command",
       greeting + hex("05 02 00 03 01 61 00 50"),
       false,
       method_accepted + not_supported,
       End::reset,
       {}},
      {"udp_associate_command",
       greeting + hex("05 03 00 03 01 61 00 50"),
       false,
       method_accepted + not_supported,
       End::reset,
       {}},
      {"request_version_4_after_four_bytes",
       greeting + hex("04 01 00 03"),
       false,
       method_accepted + not_supported,
       End::eof,
       {}},
      // The address and the filter.
      {"closed_during_host",
       greeting + hex("05 01 00 03 05 61 62"),
       true,
       method_accepted,
       End::eof,
       {}},
      {"empty_host",
       greeting + hex("05 01 00 03 00 00 50"),
       false,
       method_accepted + not_allowed,
       End::eof,
       {}},
      {"ascii_case_admitted",
       greeting + request("ALLOWED.Example.ONION", 80),
       true,
       method_accepted + succeeded,
       End::eof,
       {{"ALLOWED.Example.ONION", 80}}},
      {"trailing_dot_refused",
       greeting + request(allowed + ".", 80),
       false,
       method_accepted + not_allowed,
       End::eof,
       {}},
      {"other_host_refused",
       greeting + request("other.example.onion", 80),
       false,
       method_accepted + not_allowed,
       End::eof,
       {}},
      {"non_utf8_host_gets_no_reply",
       greeting + hex("05 01 00 03 01 FF 00 50"),
       false,
       method_accepted,
       End::eof,
       {}},
      {"non_utf8_host_read_with_its_port_only",
       greeting + hex("05 01 00 03 01 FF 00 50 00"),
       false,
       method_accepted,
       End::reset,
       {}},
      {"overlong_utf8_host",
       greeting + hex("05 01 00 03 02 C0 AF 00 50"),
       false,
       method_accepted,
       End::eof,
       {}},
      {"port_443",
       greeting + hex("05 01 00 03 15") + text_bytes(allowed) + hex("01 BB"),
       true,
       method_accepted + succeeded,
       End::eof,
       {{allowed, 443}}},
      {"port_0_passed_on",
       greeting + request(allowed, 0),
       true,
       method_accepted + succeeded,
       End::eof,
       {{allowed, 0}}},
      // Opening the stream, and bytes right behind the request.
      {"open_failure",
       greeting + request(failing, 80),
       false,
       method_accepted + host_unreachable,
       End::eof,
       {{failing, 80}}},
      {"payload_behind_request_relayed",
       greeting + request(allowed, 80) + text_bytes("ping"),
       true,
       method_accepted + succeeded + text_bytes("ping"),
       End::eof,
       {{allowed, 80}}},
  };
}

// Runs RepliesAndConsumesExactly once for each WireCase.
class SocksWire : public testing::TestWithParam<WireCase> {};

TEST_P(SocksWire, RepliesAndConsumesExactly) {
  const WireCase& c = GetParam();
  // A fresh relay, Tor double and echo server for each case, so the list of calls starts empty.
  TestGateway gateway({allowed, failing});
  gateway.tor_client->fail(failing, "no route");

  RawClient client(gateway.port);
  client.send(c.sent);
  // Without a half-close, only the relay's own close can end the read below, which shows it
  // replied and closed without waiting for more input.
  if (c.half_close) client.shutdown_send();
  End end{};
  const Bytes received = client.read_to_end(end);

  // Comparing hex strings makes a mismatch print as readable bytes.
  EXPECT_EQ(to_hex(received), to_hex(c.received));
  EXPECT_EQ(to_string(end), std::string(to_string(c.end)));
  EXPECT_EQ(gateway.tor_client->calls(), c.opened);
}

// Names each instance after its case, so every case name must be usable as a test name.
INSTANTIATE_TEST_SUITE_P(Cases, SocksWire, testing::ValuesIn(wire_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SocksRelay, ClientHalfClosesFirstAndTheResponseStillFlowsBack) {
  // The far end answers only once its side has ended, so the half-close must travel through.
  auto answer_after_end = [](asio::ip::tcp::socket socket) -> asio::awaitable<void> {
    std::string request;
    auto [ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(request), tor::as_result);
    // Any result other than a clean end means no reply is written, and the expected bytes below
    // are then missing.
    if (ec != asio::error::eof) co_return;
    const std::string reply = "got " + request;
    co_await asio::async_write(socket, asio::buffer(reply), tor::as_result);
  };
  TestGateway gateway({allowed}, answer_after_end);

  RawClient client(gateway.port);
  // One send carries greeting, request and payload together, so the relay must keep the bytes that
  // follow the request and relay them.
  client.send(greeting + connect_request(allowed, 80) + text_bytes("question"));
  client.shutdown_send();
  End end{};
  EXPECT_EQ(to_hex(client.read_to_end(end)),
            to_hex(method_accepted + succeeded + text_bytes("got question")));
  // eof shows the relay closed toward the client after the far end finished, with nothing left
  // unread.
  EXPECT_EQ(end, End::eof);
}

TEST(SocksRelay, TorSideEndsFirstAndTheClientMayStillSend) {
  std::promise<std::string> far_end_received;
  auto banner_then_listen = [&](asio::ip::tcp::socket socket) -> asio::awaitable<void> {
    // The far end speaks first and ends its side at once, then listens until the client's own end
    // reaches it.
    co_await asio::async_write(socket, asio::buffer(std::string("banner")), tor::as_result);
    socket.shutdown(asio::socket_base::shutdown_send);
    std::string received;
    auto [ec, n] =
        co_await asio::async_read(socket, asio::dynamic_buffer(received), tor::as_result);
    far_end_received.set_value(ec == asio::error::eof ? received : "error: " + ec.message());
  };
  TestGateway gateway({allowed}, banner_then_listen);

  RawClient client(gateway.port);
  client.send(greeting + connect_request(allowed, 80));
  // 12 + 6: two bytes for the method reply, ten for the CONNECT reply and six for the banner.
  EXPECT_EQ(to_hex(client.read(12 + 6)),
            to_hex(method_accepted + succeeded + text_bytes("banner")));
  // The relay half-closed toward the client: end of stream, but the connection is still usable.
  EXPECT_TRUE(client.read(1).empty());
  // Sending after the relay's end of stream must still reach the far end, since only the relay's
  // sending side was shut.
  client.send(text_bytes("late words"));
  client.shutdown_send();
  auto received = far_end_received.get_future();
  ASSERT_EQ(received.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  // The far end gets exactly the late words and then end of stream, so the client's half-close was
  // passed on after them.
  EXPECT_EQ(received.get(), "late words");
  End end{};
  // With both directions ended, the client reads no further bytes and sees a clean end.
  EXPECT_TRUE(client.read_to_end(end).empty());
  EXPECT_EQ(end, End::eof);
}

// Streams that end the way tor's do: the client's half-close must not reach the far end, whose
// own end then ends the stream both ways.
TEST(SocksRelayOverTorLikeStreams, ClientHalfClosesFirstAndTheStreamStaysUpUntilTheFarEndEnds) {
  std::promise<std::string> far_end_saw;
  auto answer_then_hold = [&](asio::ip::tcp::socket socket) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    // Exactly eight bytes, the length of "question", so this read completes without needing the
    // client's end.
    std::string question(8, '\0');
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(question), tor::as_result);
    if (ec) co_return far_end_saw.set_value("error: " + ec.message());
    co_await asio::async_write(socket, asio::buffer("got " + question), tor::as_result);
    // A far end that has not ended keeps the relay open: no end of stream comes here meanwhile.
    asio::steady_timer hold(socket.get_executor(), std::chrono::milliseconds(300));
    char byte[1];
    // Races a one-byte read against the 300 ms timer; whichever finishes first cancels the other.
    // Index 0 means the read finished first, that is, data or an end arrived while the far end
    // still held its side.
    auto early = co_await (socket.async_read_some(asio::buffer(byte), tor::as_result) ||
                           hold.async_wait(tor::as_result));
    if (early.index() == 0) co_return far_end_saw.set_value("an end before its own");
    // Only now does the far end end its side, which under Ends::together must end the relay's
    // stream in both directions.
    socket.shutdown(asio::socket_base::shutdown_send);
    // Our end goes both ways: the relay ends and lets go of the stream.
    auto [end, m] = co_await asio::async_read(socket, asio::buffer(byte), tor::as_result);
    // eof here means the relay let go of the stream after passing this end on.
    far_end_saw.set_value(end == asio::error::eof ? "closed after its end" : end.message());
  };
  TestGateway gateway({allowed}, answer_then_hold);
  // Set before the client connects, so the stream opened below ends the way this test expects.
  gateway.tor_client->set_ends(tor::TorStream::Ends::together);

  RawClient client(gateway.port);
  client.send(greeting + connect_request(allowed, 80) + text_bytes("question"));
  client.shutdown_send();
  End end{};
  EXPECT_EQ(to_hex(client.read_to_end(end)),
            to_hex(method_accepted + succeeded + text_bytes("got question")));
  EXPECT_EQ(end, End::eof);
  auto saw = far_end_saw.get_future();
  ASSERT_EQ(saw.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_EQ(saw.get(), "closed after its end");
}

TEST(SocksRelayOverTorLikeStreams, FarEndEndsFirstAndWhatTheClientSendsLaterIsDropped) {
  std::promise<std::string> far_end_received;
  auto banner_then_end = [&](asio::ip::tcp::socket socket) -> asio::awaitable<void> {
    // A banner of 100000 bytes, after which the far end ends its side at once.
    co_await asio::async_write(socket, asio::buffer(std::string(100000, 'b')), tor::as_result);
    socket.shutdown(asio::socket_base::shutdown_send);
    std::string received;
    auto [ec, n] =
        co_await asio::async_read(socket, asio::dynamic_buffer(received), tor::as_result);
    far_end_received.set_value(ec == asio::error::eof ? received : "error: " + ec.message());
  };
  TestGateway gateway({allowed}, banner_then_end);
  gateway.tor_client->set_ends(tor::TorStream::Ends::together);

  RawClient client(gateway.port);
  client.send(greeting + connect_request(allowed, 80));
  End end{};
  EXPECT_EQ(to_hex(client.read_to_end(end)),
            to_hex(method_accepted + succeeded + Bytes(100000, 'b')));
  EXPECT_EQ(end, End::eof);
  // Half-closed toward the client, which may still send: into a stream that has ended.
  client.send(Bytes(300000, 'x'));
  client.shutdown_send();
  EXPECT_TRUE(client.read_to_end(end).empty());
  EXPECT_EQ(end, End::eof);  // all of it read: no reset
  auto received = far_end_received.get_future();
  ASSERT_EQ(received.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  // The far end receives nothing: everything sent after its end went into a stream that had
  // already ended.
  EXPECT_EQ(received.get(), "");
}

// A slow reader with a small receive window makes the relay's writes partial, so that the
// buffers wrap around at odd offsets.
TEST(SocksRelay, CarriesMegabytesBothWaysThroughTheRingBuffers) {
  TestGateway gateway({allowed});
  RawClient client;
  const int window = 4096;
  // The small receive buffer is set before connect so it applies to the connection from the start.
  setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  client.connect(gateway.port);
  client.send(greeting + connect_request(allowed, 80));
  // Twelve bytes of replies; everything after them is payload echoed back by the default
  // echo_until_end server.
  ASSERT_EQ(to_hex(client.read(12)), to_hex(method_accepted + succeeded));

  // Four MiB of pseudo-random bytes from a fixed seed, so every run sends the same data.
  Bytes payload(4 << 20);
  std::mt19937 random(7);
  for (auto& b : payload) b = static_cast<std::uint8_t>(random());
  // Writes on a separate thread while this thread reads; otherwise the echo would fill every
  // buffer and both sides would block.
  std::thread writer([&] {
    std::size_t at = 0, chunk = 1;
    while (at < payload.size()) {
      const std::size_t n = std::min(chunk, payload.size() - at);
      client.send(Bytes(payload.begin() + at, payload.begin() + at + n));
      at += n;
      // Chunk sizes run 1, 8, 57, 400, 2801 and on, never above 20011, so writes start and end at
      // varied offsets.
      chunk = chunk * 7 % 20011 + 1;
    }
    // The half-close travels to the echo server, which then ends its side, and the resulting end
    // makes the last read below come up short.
    client.shutdown_send();
  });
  Bytes echoed;
  // Read sizes vary too: 997, then 997 % 3001 + 389 = 1386, then 1775, and so on. A read shorter
  // than asked means the stream has ended.
  for (std::size_t chunk = 997;; chunk = chunk % 3001 + 389) {
    const Bytes got = client.read(chunk);
    echoed.insert(echoed.end(), got.begin(), got.end());
    if (got.size() < chunk) break;
  }
  writer.join();
  EXPECT_EQ(echoed.size(), payload.size());
  // Compares the vectors directly so that a failure does not print megabytes of hex.
  EXPECT_TRUE(echoed == payload);
}

TEST(SocksRelay, ResetByTheClientEndsBothSides) {
  std::promise<std::error_code> far_end;
  auto hold = [&](asio::ip::tcp::socket socket) -> asio::awaitable<void> {
    char byte[1];
    // The test never sends payload, so this read ends only when the relay closes the stream.
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(byte), tor::as_result);
    far_end.set_value(ec);
  };
  TestGateway gateway({allowed}, hold);
  {
    RawClient client(gateway.port);
    client.send(greeting + connect_request(allowed, 80));
    ASSERT_EQ(to_hex(client.read(12)), to_hex(method_accepted + succeeded));
    // Linger on with a zero timeout makes close send a reset instead of a normal end.
    linger abort_on_close{1, 0};
    setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }
  auto result = far_end.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_EQ(result.get(), asio::error::eof);  // the Tor stream was closed
}

std::pair<int, std::string> run_curl(std::uint16_t proxy_port, const std::string& url) {
  // Unsets the proxy variables so curl uses only the given SOCKS proxy. --socks5-hostname makes
  // curl pass the host name to the proxy unresolved, which the relay's host filter needs.
  const std::string command =
      "env -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy "
      "curl -sS --max-time 30 --socks5-hostname 127.0.0.1:" +
      std::to_string(proxy_port) + " " + url + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // -1 when the command could not be started or curl did not exit normally.
  if (!pipe) return {-1, ""};
  std::string output;
  char chunk[512];
  while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(SocksRelay, CurlReachesTheAllowedHostByName) {
  TestGateway gateway({allowed}, http_answer("hello through the relay\n"));
  const auto [status, body] = run_curl(gateway.port, "http://" + allowed + "/hello");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(body, "hello through the relay\n");
  // A single call with the name and port 80 shows curl sent the host by name, with the port taken
  // from the URL.
  EXPECT_EQ(gateway.tor_client->calls(), (std::vector<Opened>{{allowed, 80}}));
}

TEST(SocksRelay, CurlIsRefusedForAnotherHost) {
  TestGateway gateway({allowed}, http_answer("must not be seen\n"));
  const auto [status, body] = run_curl(gateway.port, "http://elsewhere.example.onion/");
  EXPECT_EQ(status, 97);  // curl: proxy handshake error
  EXPECT_EQ(body, "");
  // No Tor stream was opened for the refused host.
  EXPECT_TRUE(gateway.tor_client->calls().empty());
}

}  // namespace
}  // namespace tor_test
