/*
 * Keeps a tor child running for as long as the client lives and opens streams through its SOCKS
 * listener. The Supervisor's watch coroutine runs on a strand. It waits for the current tor to
 * end, publishes that tor is down, hands the old tor to the reaper, and calls launch after a
 * growing pause until a new tor is adopted or a stop arrives. open_stream reads the published
 * listener, generation and reason through snapshot under a mutex, from any thread, and speaks
 * SOCKS5 to the listener itself.
 */
#include "tor/client/daemon_tor_client.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <cstdio>
#include <mutex>
#include <optional>

#include "tor/client/reaper.hpp"
#include "tor/client/socks_request.hpp"
#include "tor/client/stream_socket.hpp"

// GCC 12 pairs asio's coroutine frame operator new (aligned_alloc) with its operator delete
// (free) wrongly once both are inlined: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tor::client {
namespace {

using Endpoint = asio::generic::stream_protocol::endpoint;
using Clock = std::chrono::steady_clock;

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// A dead tor's listener refuses connections a moment before its end is noticed.
constexpr int kExitChecks = 20;
// Together with kExitChecks, a lost listener is watched for up to 20 × 10 ms = 200 ms before its
// error is taken as it stands.
constexpr std::chrono::milliseconds kExitCheckInterval(10);
// Between a tor's end and the next start, and between failed starts.
constexpr std::chrono::seconds kFirstPause(1);
constexpr std::chrono::seconds kLongestPause(60);
// Without a pidfd (kernels before 5.3) tor's end is polled for.
constexpr std::chrono::milliseconds kExitPoll(250);
constexpr std::chrono::seconds kExitRecheck(1);
constexpr std::size_t kLoggedLines = 20;

void log_line(const std::string& text) { std::fprintf(stderr, "tor: %s\n", text.c_str()); }

}  // namespace

class DaemonTorClient::Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  Supervisor(asio::any_io_executor executor, TorInstance first, Launch launch,
             std::shared_ptr<ClientFiles> files)
      : strand_(asio::make_strand(executor)),
        pause_(strand_),
        exit_watch_(strand_),
        launch_(std::move(launch)),
        files_(std::move(files)) {
    adopt(std::move(first));
  }

  ~Supervisor() {
    // Closing the control connection first lets tor end, and moving files_ into retire lets the
    // reaper hold what may be the last reference, so the lock goes only after that tor is reaped.
    control_.reset();
    retire(std::move(process_), std::move(files_));
  }

  struct Snapshot {
    std::optional<Endpoint> socks;  // empty while no tor runs
    std::uint64_t generation;
    std::string down_reason;
  };
  Snapshot snapshot() {
    std::lock_guard lock(mutex_);
    return {socks_, generation_, down_reason_};
  }

  // From any thread. The data directory counts as being released from now on.
  void stop() {
    // This runs on the calling thread before anything is posted, so a take of the same directory
    // in this process waits from this moment on.
    files_->lock.mark_releasing();
    asio::post(strand_, [self = shared_from_this()] {
      self->stopping_ = true;
      self->pause_.cancel();
      asio::error_code ignored;
      self->exit_watch_.cancel(ignored);
      // A tor still being launched is not adopted yet, so it is signalled directly; the cancels
      // wake whichever wait the watch is in.
      if (self->starting_) self->starting_->signal(SIGTERM);
    });
  }

  static void spawn(std::shared_ptr<Supervisor> self) {
    // The strand is copied out first because self is moved into the coroutine in the same call.
    auto strand = self->strand_;
    asio::co_spawn(strand, watch(std::move(self)), asio::detached);
  }

 private:
  // On the strand, like every member below that the watch uses.
  static asio::awaitable<void> watch(std::shared_ptr<Supervisor> self) {
    // Not a co_await in the loop's condition: GCC 12 miscompiles that.
    for (;;) {
      const bool again = co_await self->run_until_tor_ends();
      if (!again) break;
    }
  }

  // False once stopped.
  asio::awaitable<bool> run_until_tor_ends() {
    co_await wait_for_exit();
    if (stopping_) co_return false;
    const std::string why = process_->exit_explanation();
    {
      std::lock_guard lock(mutex_);
      socks_.reset();
      down_reason_ = why;
      // Bumping generation_ tells an open_stream that took its snapshot of the old tor that this
      // tor has since ended.
      ++generation_;
    }
    // A tor that ran at least 60 s resets the pause to 1 s. One that ends sooner keeps the grown
    // pause: after failed starts that waited 1 and 2 s and a start that succeeded after a 4 s
    // wait, that tor ending within a minute leads to an 8 s pause.
    if (Clock::now() - started_at_ >= kLongestPause) pause_length_ = kFirstPause;
    log_line(why + "; a new tor starts in " + std::to_string(pause_length_.count()) +
             " s. tor's last lines:");
    for (const auto& line : process_->last_lines(kLoggedLines)) log_line("| " + line);
    control_.reset();
    retire(std::move(process_), files_);

    for (;;) {
      pause_.expires_after(pause_length_);
      co_await pause_.async_wait(use_tuple);
      if (stopping_) co_return false;
      // Doubled after each wait and capped at 60 s: waits go 1, 2, 4, 8, 16, 32, 60, 60 s while
      // starts keep failing.
      pause_length_ = std::min<std::chrono::seconds>(pause_length_ * 2, kLongestPause);
      auto next = co_await launch_(starting_);
      // A stop during the launch means a tor that did come up is closed and retired rather than
      // adopted.
      if (stopping_) {
        if (next) {
          next->control.reset();
          retire(std::move(next->process), files_);
        }
        co_return false;
      }
      if (next) {
        adopt(std::move(*next));
        co_return true;
      }
      log_line("cannot start a new tor: " + next.error() + "; next attempt in " +
               std::to_string(pause_length_.count()) + " s");
      std::lock_guard lock(mutex_);
      down_reason_ = why + "; no new tor yet: " + next.error();
    }
  }

  void adopt(TorInstance instance) {
    process_ = std::move(instance.process);
    control_ = std::move(instance.control);
    started_at_ = Clock::now();
    asio::error_code ignored;
    exit_watch_.close(ignored);
    if (process_->pidfd() >= 0) {
      // The pidfd is duplicated so that exit_watch_ owns its own copy. Without a pidfd,
      // exit_watch_ stays closed and wait_for_exit polls every 250 ms instead.
      UniqueFd watched(::dup(process_->pidfd()));
      if (watched) exit_watch_.assign(watched.release(), ignored);
    }
    std::lock_guard lock(mutex_);
    socks_ = std::move(instance.socks);
    ++generation_;
  }

  asio::awaitable<void> wait_for_exit() {
    while (!stopping_ && !process_->exited()) {
      if (!exit_watch_.is_open()) {
        pause_.expires_after(kExitPoll);
        co_await pause_.async_wait(use_tuple);
        continue;
      }
      // An end between the check above and the wait below wakes no one (the reactor keeps
      // no readiness for a wait), so look again now and then.
      pause_.expires_after(kExitRecheck);
      // The 1 s timer cancels the descriptor wait so the loop checks exited() again; its handler
      // holds a shared pointer, so the supervisor outlives a pending timer.
      pause_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        asio::error_code ignored;
        if (!error) self->exit_watch_.cancel(ignored);
      });
      co_await exit_watch_.async_wait(asio::posix::descriptor_base::wait_read, use_tuple);
      // Once the descriptor wait returns, the cancelled timer's handler sees an error and leaves
      // the watch alone.
      pause_.cancel();
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer pause_;
  asio::posix::stream_descriptor exit_watch_;
  Launch launch_;
  std::shared_ptr<ClientFiles> files_;
  std::unique_ptr<TorProcess> process_;
  UniqueFd control_;
  TorProcess* starting_ = nullptr;
  bool stopping_ = false;
  Clock::time_point started_at_;
  std::chrono::seconds pause_length_ = kFirstPause;

  std::mutex mutex_;  // guards what open_stream reads, from any thread
  std::optional<Endpoint> socks_;
  std::uint64_t generation_ = 0;
  std::string down_reason_;
};

std::shared_ptr<DaemonTorClient> DaemonTorClient::start(asio::any_io_executor executor,
                                                        TorInstance first, Launch launch,
                                                        std::shared_ptr<ClientFiles> files) {
  auto supervisor = std::make_shared<Supervisor>(std::move(executor), std::move(first),
                                                 std::move(launch), std::move(files));
  Supervisor::spawn(supervisor);
  // The watch coroutine holds its own reference to the supervisor, so it runs until it sees the
  // stop, even after the returned client is gone.
  return std::shared_ptr<DaemonTorClient>(new DaemonTorClient(std::move(supervisor)));
}

DaemonTorClient::~DaemonTorClient() { supervisor_->stop(); }

asio::awaitable<std::string> DaemonTorClient::explain_lost_listener(std::uint64_t generation,
                                                                    std::string error) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < kExitChecks; ++i) {
    auto now = supervisor_->snapshot();
    // A changed generation means tor ended since the snapshot. If a new tor is already listening,
    // the original error stands; if not, the reason the old tor ended is returned.
    if (now.generation != generation) co_return now.socks ? error : now.down_reason;
    timer.expires_after(kExitCheckInterval);
    co_await timer.async_wait(use_tuple);
  }
  co_return error;
}

asio::awaitable<std::expected<TorStream, std::string>> DaemonTorClient::open_stream(
    std::string host, std::uint16_t port) {
  auto request = socks_connect_request(host, port);
  if (!request) co_return std::unexpected(request.error());

  const auto tor = supervisor_->snapshot();
  if (!tor.socks) co_return std::unexpected(tor.down_reason);
  auto connected = co_await connect_stream(co_await asio::this_coro::executor, *tor.socks);
  if (!connected)
    co_return std::unexpected(co_await explain_lost_listener(
        tor.generation, "tor: cannot reach tor's SOCKS listener: " + connected.error()));
  TorStream::Socket stream = std::move(*connected);
  const auto lost = [this, &tor](const asio::error_code& error) {
    return explain_lost_listener(tor.generation,
                                 "tor: SOCKS connection to tor failed: " + error.message());
  };

  if (auto [error, n] = co_await asio::async_write(stream, asio::buffer(kSocksGreeting), use_tuple);
      error)
    co_return std::unexpected(co_await lost(error));
  std::array<std::uint8_t, 2> selection{};
  if (auto [error, n] = co_await asio::async_read(stream, asio::buffer(selection), use_tuple);
      error)
    co_return std::unexpected(co_await lost(error));
  if (!socks_method_accepted(selection))
    co_return std::unexpected("tor: SOCKS listener refused connections without authentication");

  if (auto [error, n] = co_await asio::async_write(stream, asio::buffer(*request), use_tuple);
      error)
    co_return std::unexpected(co_await lost(error));
  // VER REP RSV ATYP and the first address byte; read exactly the reply so that no byte of the
  // stream behind it is taken.
  std::array<std::uint8_t, 5> head{};
  if (auto [error, n] = co_await asio::async_read(stream, asio::buffer(head), use_tuple); error)
    co_return std::unexpected(co_await lost(error));
  // A SOCKS5 reply must start with version 5, and a nonzero REP byte is tor's refusal, turned into
  // text.
  if (head[0] != 0x05) co_return std::unexpected("tor: malformed SOCKS reply");
  if (head[1] != 0x00) co_return std::unexpected(socks_reply_text(head[1]));
  const auto remaining = socks_reply_remaining(head[3], head[4]);
  if (!remaining) co_return std::unexpected("tor: malformed SOCKS reply");
  std::array<std::uint8_t, 257> rest{};
  if (auto [error, n] =
          co_await asio::async_read(stream, asio::buffer(rest.data(), *remaining), use_tuple);
      error)
    co_return std::unexpected(co_await lost(error));
  co_return TorStream(std::move(stream), TorStream::Ends::together);
}

}  // namespace tor::client
