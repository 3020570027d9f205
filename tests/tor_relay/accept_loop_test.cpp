// The accept loop after accept failures: it pauses instead of spinning, keeps the old listener
// when the re-bind is refused, and serves again on the same port once descriptors are free. On
// the runtime, each connection lives on one of its threads, and connections take turns.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "tests/support/cpu_seconds.hpp"
#include "tests/tor_relay/descriptor_exhaustion.hpp"
#include "tests/tor_relay/raw_client.hpp"
#include "tests/tor_relay/test_gateway.hpp"

namespace tor_test {
namespace {

using test_support::process_cpu_seconds;

TEST(Listener, SecondListenerOnAListeningPortIsRefusedEvenWithAddressReuse) {
  asio::io_context context;
  auto first = tor::bind_listener(context.get_executor(), "127.0.0.1", 0);
  ASSERT_TRUE(first) << first.error();
  const auto port = tor::local_port(*first);
  ASSERT_TRUE(port) << port.error();
  EXPECT_GT(*port, 0);
  auto second = tor::bind_listener(context.get_executor(), "127.0.0.1", *port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Address already in use (os error 98)");
}

TEST(Listener, OpenFailureCarriesTheOperatingSystemText) {
  asio::io_context context;
  DescriptorExhaustion exhaustion;
  auto listener = tor::bind_listener(context.get_executor(), "127.0.0.1", 0);
  exhaustion.release();
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error(), "Too many open files (os error 24)");
}

TEST(Listener, DescriptorsAreCloseOnExec) {
  TestGateway gateway({"allowed.example.onion"});
  RawClient client(gateway.port);
  client.send(hex("05 01 00"));
  ASSERT_EQ(to_hex(client.read(2)), "05 00");
  int flagged = 0, sockets = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      char target[64] = {};
      const std::string link = "/proc/self/fd/" + std::string(entry->d_name);
      if (fd <= 2 || fd == client.fd() || readlink(link.c_str(), target, sizeof target - 1) <= 0) {
        continue;
      }
      if (std::string_view(target).starts_with("socket:")) {
        ++sockets;
        if (fcntl(fd, F_GETFD) & FD_CLOEXEC) ++flagged;
      }
    }
    closedir(dir);
  }
  // Among the sockets: the relay's listener and the accepted connection.
  EXPECT_GE(sockets, 2);
  EXPECT_EQ(flagged, sockets);
}

TEST(AcceptLoop, PausesWhileOutOfDescriptorsAndServesTheSamePortAfterwards) {
  TestGateway gateway({"allowed.example.onion"});
  RawClient waiting;  // its socket exists before the descriptors run out

  DescriptorExhaustion exhaustion;
  ASSERT_GT(exhaustion.held(), 0u);
  const double cpu_before = process_cpu_seconds();
  waiting.connect(gateway.port);  // completed by the kernel, queued in the backlog
  waiting.send(hex("05 01 00"));
  // Accepting fails, so the greeting stays unanswered.
  EXPECT_FALSE(waiting.readable_within(1500));
  // A loop that retried at once would have burnt most of that time on the CPU.
  EXPECT_LT(process_cpu_seconds() - cpu_before, 0.5);
  exhaustion.release();

  // The old listener was kept throughout: the queued connection is served, on the same port.
  EXPECT_EQ(to_hex(waiting.read(2)), "05 00");
  auto replacement = tor::bind_listener(gateway.runtime.executor(), "127.0.0.1", gateway.port);
  ASSERT_FALSE(replacement);
  EXPECT_EQ(replacement.error(), "Address already in use (os error 98)");
  RawClient later(gateway.port);
  later.send(hex("05 01 00"));
  EXPECT_EQ(to_hex(later.read(2)), "05 00");
}

// Where each session asked for its Tor stream: the thread before and after the stream opened,
// and whether the stream belongs to the session's own context.
class ThreadRecordingTorClient : public tor::TorClient {
 public:
  struct Call {
    std::thread::id before, after;
    bool stream_on_session_context = false;
  };

  explicit ThreadRecordingTorClient(asio::ip::tcp::endpoint target) : inner_(target) {}

  asio::awaitable<std::expected<tor::TorStream, std::string>> open_stream(
      std::string host, std::uint16_t port) override {
    Call call;
    call.before = std::this_thread::get_id();
    auto stream = co_await inner_.open_stream(std::move(host), port);
    call.after = std::this_thread::get_id();
    const auto session = co_await asio::this_coro::executor;
    call.stream_on_session_context = stream && stream->socket().get_executor() == session &&
                                     session.target<asio::io_context::executor_type>() != nullptr;
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    co_return stream;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  LoopbackTorClient inner_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST(AcceptLoop, EachConnectionStaysOnOneRuntimeThreadAndConnectionsTakeTurns) {
  // The far end on a runtime of its own: its accepts must not take turns from the relay's.
  shell::Runtime far_end(1);
  shell::Runtime runtime(2);
  auto tor_client = std::make_shared<ThreadRecordingTorClient>(
      start_target_server(far_end.executor(), echo_until_end));
  auto listener = tor::bind_listener(runtime.executor(), "127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error();
  const auto port = *tor::local_port(*listener);
  tor::spawn_accept_loop(std::move(*listener), tor_client, {"allowed.example.onion"}, port);

  constexpr int connections = 4;
  for (int i = 0; i < connections; ++i) {
    RawClient client(port);
    client.send(hex("05 01 00") + connect_request("allowed.example.onion", 80) +
                text_bytes("ping"));
    ASSERT_EQ(to_hex(client.read(2 + 10 + 4)),
              "05 00 05 00 00 01 00 00 00 00 00 00 " + to_hex(text_bytes("ping")));
  }

  const auto calls = tor_client->calls();
  ASSERT_EQ(calls.size(), std::size_t(connections));
  std::set<std::thread::id> threads;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].before, calls[i].after) << "connection " << i << " changed threads";
    EXPECT_TRUE(calls[i].stream_on_session_context) << "connection " << i;
    if (i > 0) {
      EXPECT_NE(calls[i].before, calls[i - 1].before) << "connection " << i;
    }
    threads.insert(calls[i].before);
  }
  EXPECT_EQ(threads.size(), 2u);
}

}  // namespace
}  // namespace tor_test
