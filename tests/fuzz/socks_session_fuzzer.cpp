// The relay's SOCKS5 session fed arbitrary client bytes over a socket pair, with a Tor client
// double behind it. The input's last four bytes steer the run: how the client cuts its bytes
// into writes (with the session running between them), whether it then half-closes and reads to
// the end or closes at once, and how the Tor side behaves (answers and half-closes, sends part
// of its answer and closes on unread bytes, which resets, or fails to open the stream). What
// the client receives must be what a straight reading of the protocol table predicts, however
// the bytes were cut: one of the six replies where the table says so, the Tor side's bytes
// after a success (a prefix of them when that side closed early), and the bytes behind the
// request relayed unchanged to the Tor side. A session that does not end is a hang.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tor/as_result.hpp"
#include "tor/socks_session.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using asio::ip::tcp;
using unix_stream = asio::generic::stream_protocol;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "socks_session_fuzzer: %s\n", what);
  std::abort();
}

const std::vector<std::string> allowed_hosts = {"allowed.example.onion", "Other.Example.Onion",
                                                "caf\xC3\xA9.onion"};
// What the Tor side answers on every stream: more than one relay buffer, so the relay's ring
// wraps and the client's reads come in pieces.
const Bytes tor_answer = [] {
  Bytes bytes(20000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}();

std::pair<int, int> socket_pair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair");
  return {fds[0], fds[1]};
}

// Reads to the end of stream (or a reset, which a peer closing with unread bytes gives).
asio::awaitable<void> read_all(auto& socket, Bytes& out) {
  std::array<std::uint8_t, 4096> chunk;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), tor::as_result);
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    if (ec) co_return;
  }
}

enum class TorSide {
  answers,     // all of `tor_answer`, then a half-close, then reads to the end
  cuts_short,  // the first `answer_bytes` of it, then a close with the client's bytes unread
  fails,       // open_stream fails
};

// Opens a stream for any port but 0 (unless told to fail): a socket pair whose far end behaves
// as `side` says, and keeps what it read.
class TorDouble : public tor::TorClient {
 public:
  struct Opened {
    std::string host;
    std::uint16_t port;
  };
  TorDouble(asio::io_context& io, TorSide side, std::size_t answer_bytes)
      : io_(io), side_(side), answer_bytes_(answer_bytes) {}

  asio::awaitable<std::expected<tor::TorStream, std::string>> open_stream(
      std::string host, std::uint16_t port) override {
    opened.push_back({host, port});
    if (port == 0 || side_ == TorSide::fails) co_return std::unexpected("no route");
    auto [near, far] = socket_pair();
    tor::TorStream stream(
        tor::TorStream::Socket(co_await asio::this_coro::executor, unix_stream(AF_UNIX, 0), near),
        tor::TorStream::Ends::each_on_its_own);
    asio::co_spawn(io_, serve(unix_stream::socket(io_, unix_stream(AF_UNIX, 0), far)),
                   asio::detached);
    co_return stream;
  }

  std::vector<Opened> opened;
  Bytes received;
  bool served = false;

 private:
  asio::awaitable<void> serve(unix_stream::socket far) {
    if (side_ == TorSide::cuts_short) {
      co_await asio::async_write(far, asio::buffer(tor_answer.data(), answer_bytes_),
                                 tor::as_result);
      std::error_code ignored;
      far.close(ignored);  // with whatever the client sent unread: the relay sees a reset
      served = true;
      co_return;
    }
    co_await asio::async_write(far, asio::buffer(tor_answer), tor::as_result);
    std::error_code ignored;
    far.shutdown(asio::socket_base::shutdown_send, ignored);
    co_await read_all(far, received);
    served = true;
  }

  asio::io_context& io_;
  const TorSide side_;
  const std::size_t answer_bytes_;
};

// An independent reading of the rules the session applies.
bool valid_utf8(std::span<const std::uint8_t> s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::uint32_t b = s[i];
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

bool allowed(std::span<const std::uint8_t> host) {
  const auto fold = [](std::uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return std::ranges::any_of(allowed_hosts, [&](const std::string& entry) {
    return std::ranges::equal(host, entry, {}, fold, [&](char c) { return fold(c); });
  });
}

struct Expected {
  Bytes to_client;
  std::optional<TorDouble::Opened> opened;
  std::optional<Bytes> to_tor;  // set when the relay runs
};

Expected predict(std::span<const std::uint8_t> in, bool open_fails) {
  Expected e;
  const auto send = [&e](std::initializer_list<std::uint8_t> bytes) {
    e.to_client.insert(e.to_client.end(), bytes);
  };
  const auto reply = [&send](std::uint8_t code) { send({5, code, 0, 1, 0, 0, 0, 0, 0, 0}); };

  if (in.size() < 2 || in.size() < 2u + in[1]) return e;
  const auto methods = in.subspan(2, in[1]);
  if (in[0] != 5 || std::ranges::find(methods, 0) == methods.end()) {
    send({5, 0xFF});
    return e;
  }
  send({5, 0});

  auto rest = in.subspan(2 + in[1]);
  if (rest.size() < 4) return e;
  if (rest[0] != 5 || rest[1] != 1 || rest[3] != 3) {
    reply(7);
    return e;
  }
  rest = rest.subspan(4);
  if (rest.empty() || rest.size() < 3u + rest[0]) return e;
  const auto host = rest.subspan(1, rest[0]);
  const std::uint16_t port = rest[1 + rest[0]] << 8 | rest[2 + rest[0]];
  rest = rest.subspan(3 + rest[0]);
  if (!valid_utf8(host)) return e;
  if (!allowed(host)) {
    reply(2);
    return e;
  }
  e.opened = TorDouble::Opened{std::string(host.begin(), host.end()), port};
  if (port == 0 || open_fails) {
    reply(4);
    return e;
  }
  reply(0);
  e.to_client.insert(e.to_client.end(), tor_answer.begin(), tor_answer.end());
  e.to_tor = Bytes(rest.begin(), rest.end());
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The steering bytes; all zero is one write, a Tor side that answers, and a half-close.
  std::array<std::uint8_t, 4> steer{};
  if (size >= steer.size()) {
    size -= steer.size();
    std::copy_n(data + size, steer.size(), steer.begin());
  }
  const std::span<const std::uint8_t> input(data, size);
  const TorSide side = steer[0] % 3 == 0   ? TorSide::answers
                       : steer[0] % 3 == 1 ? TorSide::cuts_short
                                           : TorSide::fails;
  const std::size_t answer_bytes = std::min<std::size_t>(steer[1] * 97u, tor_answer.size());
  const bool client_closes = steer[2] & 1;
  // Write sizes from a small generator seeded by the last byte: 0 is a single write.
  std::vector<std::size_t> writes;
  for (std::uint32_t state = steer[3], left = size; left > 0;) {
    state = state * 1103515245u + 12345u;
    const std::size_t n =
        steer[3] == 0 ? left : std::min<std::size_t>(left, 1 + (state >> 16) % 24);
    writes.push_back(n);
    left -= n;
  }

  asio::io_context io;
  auto tor_client = std::make_shared<TorDouble>(io, side, answer_bytes);

  auto [session_end, client_end] = socket_pair();
  const auto strand = asio::make_strand(io);
  tcp::socket session_socket(strand);
  std::error_code ec;
  session_socket.assign(tcp::v4(), session_end, ec);
  if (ec) fail("assign");
  bool session_done = false;
  asio::co_spawn(strand, tor::socks_session(std::move(session_socket), tor_client, allowed_hosts),
                 [&](std::exception_ptr e, tor::SessionResult) {
                   if (e) fail("the session threw");
                   session_done = true;
                 });

  unix_stream::socket client(io, unix_stream(AF_UNIX, 0), client_end);
  Bytes received;
  bool written = false, read = client_closes;
  if (!client_closes)
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await read_all(client, received);
          read = true;
        },
        asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::size_t at = 0;
        for (const std::size_t n : writes) {
          // A peer that has gone ends the writing, as it ends a real client's.
          auto [error, ignored] = co_await asio::async_write(
              client, asio::buffer(input.data() + at, n), tor::as_result);
          if (error) break;
          at += n;
          // Lets the session read what has come so far before the next piece.
          for (int i = 0; i < 4; ++i) co_await asio::post(io, asio::use_awaitable);
        }
        std::error_code ignored;
        if (client_closes)
          client.close(ignored);
        else
          client.shutdown(asio::socket_base::shutdown_send, ignored);
        written = true;
      },
      asio::detached);

  io.run_for(std::chrono::seconds(20));
  if (!session_done) fail("the session did not end after the client closed");
  if (!written) fail("the client's writes did not end");
  if (!read) fail("the client's reads did not end");
  if (!io.stopped()) fail("work left behind after the session ended");

  const Expected expected = predict(input, side == TorSide::fails);
  if (expected.opened.has_value() != !tor_client->opened.empty() || tor_client->opened.size() > 1)
    fail("open_stream called when it should not be, or more than once");
  if (expected.opened && (tor_client->opened[0].host != expected.opened->host ||
                          tor_client->opened[0].port != expected.opened->port))
    fail("open_stream got another host or port");
  if (client_closes) return 0;
  if (side == TorSide::cuts_short && expected.to_tor) {
    // The success reply, then no more of the answer than the Tor side sent, in order: the
    // reset may cut the relay short.
    const std::size_t reply = expected.to_client.size() - tor_answer.size();
    if (received.size() < reply || received.size() > reply + answer_bytes ||
        !std::equal(received.begin(), received.end(), expected.to_client.begin()))
      fail("the client received other bytes than the Tor side sent before it closed");
    return 0;
  }
  if (received != expected.to_client) fail("the client received other bytes than predicted");
  if (expected.to_tor && (!tor_client->served || tor_client->received != *expected.to_tor))
    fail("the Tor side received other bytes than the client sent behind its request");
  return 0;
}
