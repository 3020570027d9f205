// Starting tor as our child and taking it through the control port to a finished bootstrap.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

#include "tor/client/client_files.hpp"
#include "tor/client/control_connection.hpp"
#include "tor/client/daemon_tor_client.hpp"
#include "tor/client/os_error.hpp"
#include "tor/client/private_directory.hpp"
#include "tor/client/reaper.hpp"
#include "tor/client/stream_socket.hpp"
#include "tor/client/tor_process.hpp"
#include "tor/client/torrc.hpp"
#include "tor/tor_client.hpp"

// GCC 12 pairs asio's coroutine frame operator new (aligned_alloc) with its operator delete
// (free) wrongly once both are inlined: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tor {
namespace {

using client::ControlConnection;
using client::ControlReply;
using client::ListenerPlan;
using client::TorProcess;
using Endpoint = asio::generic::stream_protocol::endpoint;

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// How often to look for tor's control listener while tor starts (it appears after ~50 ms).
constexpr std::chrono::milliseconds kListenerPoll(20);
// After tor hung up on us, how long it may take to exit before we stop waiting for its words.
constexpr std::chrono::seconds kExitAfterHangup(3);
// tor waits 5 s for a data directory's lock before it exits.
constexpr std::chrono::seconds kExitBesideOtherTor(10);
// A released client of this process frees the lock once the reaper has its tor (within 7 s).
constexpr std::chrono::seconds kLockRelease(15);

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view content) {
  client::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd)
    return std::unexpected("cannot write " + path.native() + ": " + client::os_error_text(errno));
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return std::unexpected("cannot write " + path.native() + ": " + client::os_error_text(errno));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::expected<std::string, std::string> read_cookie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string cookie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::unexpected("cannot read tor's control cookie " + path);
  if (cookie.size() != 32)
    return std::unexpected("tor's control cookie " + path + " does not hold 32 bytes");
  return cookie;
}

// The bootstrap after the process has started; on error the text says what went wrong on
// our side of the control connection.
class Bootstrap {
 public:
  Bootstrap(asio::any_io_executor executor, TorProcess& process, const ListenerPlan& plan,
            const std::filesystem::path& state_dir)
      : executor_(std::move(executor)), process_(process), plan_(plan), state_dir_(state_dir) {}

  asio::awaitable<std::expected<void, std::string>> connect() {
    asio::steady_timer timer(executor_);
    for (;;) {
      if (process_.exited()) co_return std::unexpected("tor exited before it listened");
      const Endpoint endpoint =
          asio::local::stream_protocol::endpoint(plan_.control_socket.native());
      if (auto socket = co_await client::connect_stream(executor_, endpoint)) {
        control_.emplace(std::move(*socket));
        co_return std::expected<void, std::string>{};
      }
      timer.expires_after(kListenerPoll);
      co_await timer.async_wait(use_tuple);
    }
  }

  // Connects, takes tor over and waits for its bootstrap; the SOCKS listener on success.
  asio::awaitable<std::expected<Endpoint, std::string>> run() {
    if (auto connected = co_await connect(); !connected)
      co_return std::unexpected(connected.error());
    auto socks = co_await take_over();
    if (!socks) co_return socks;
    if (auto done = co_await wait_until_bootstrapped(); !done)
      co_return std::unexpected(done.error());
    co_return socks;
  }

  bool connection_lost() const { return control_ && control_->lost(); }
  // The control listener in our directory was another tor's, still running there.
  bool met_foreign_tor() const { return foreign_tor_; }

  // The idle connection that keeps tor ours, free of the executor.
  client::UniqueFd release_control() {
    asio::error_code ignored;
    return client::UniqueFd(control_->socket().release(ignored));
  }

 private:
  asio::awaitable<std::expected<Endpoint, std::string>> take_over() {
    auto protocolinfo = co_await command("PROTOCOLINFO 1");
    if (!protocolinfo) co_return std::unexpected(protocolinfo.error());
    auto cookie_path = client::cookie_file(*protocolinfo);
    if (!cookie_path) co_return std::unexpected(cookie_path.error());
    auto cookie = read_cookie(*cookie_path);
    if (!cookie) co_return std::unexpected(cookie.error());
    if (auto reply = co_await command("AUTHENTICATE " + hex(*cookie)); !reply)
      co_return std::unexpected(reply.error());
    // A tor still running in the same directory answers at the same place; never take that
    // one over.
    auto pid = co_await command("GETINFO process/pid");
    if (!pid) co_return std::unexpected(pid.error());
    if (client::getinfo_value(*pid, "process/pid") != std::to_string(process_.pid())) {
      foreign_tor_ = true;
      co_return std::unexpected("another tor is running in " + state_dir_.native());
    }
    // Ownership then rides on this connection, so tor stops watching our pid (control-spec,
    // TAKEOWNERSHIP). tor uses no network before it is ours.
    for (const char* line : {"TAKEOWNERSHIP", "RESETCONF __OwningControllerProcess",
                             "SETEVENTS STATUS_CLIENT", "SETCONF DisableNetwork=0"}) {
      if (auto reply = co_await command(line); !reply) co_return std::unexpected(reply.error());
    }
    auto listeners = co_await command("GETINFO net/listeners/socks");
    if (!listeners) co_return std::unexpected(listeners.error());
    co_return client::first_socks_listener(
        client::getinfo_value(*listeners, "net/listeners/socks").value_or(""));
  }

  asio::awaitable<std::expected<void, std::string>> wait_until_bootstrapped() {
    // Asked once after subscribing, so that a bootstrap finished before the subscription is
    // not missed.
    auto phase = co_await command("GETINFO status/bootstrap-phase");
    if (!phase) co_return std::unexpected(phase.error());
    auto progress = client::bootstrap_progress(
        client::getinfo_value(*phase, "status/bootstrap-phase").value_or(""));
    while (progress != 100) {
      auto event = co_await control_->next_event();
      if (!event) co_return std::unexpected(event.error());
      if (!event->lines.empty() && event->lines.front().text.starts_with("STATUS_CLIENT "))
        progress = client::bootstrap_progress(event->lines.front().text);
    }
    if (auto reply = co_await command("SETEVENTS"); !reply)
      co_return std::unexpected(reply.error());
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<ControlReply, std::string>> command(std::string line) {
    const std::string name = line.substr(0, line.find(' '));
    auto reply = co_await control_->command(std::move(line));
    if (reply && !reply->ok())
      co_return std::unexpected("tor refused " + name + ": " + reply->summary());
    co_return reply;
  }

  asio::any_io_executor executor_;
  TorProcess& process_;
  const ListenerPlan& plan_;
  const std::filesystem::path& state_dir_;
  std::optional<ControlConnection> control_;
  bool foreign_tor_ = false;
};

// Writes the torrc, starts tor and takes it over; on failure tor's own words when it gave any.
// A failed tor goes to the reaper with `files`, so the lock outlasts it.
asio::awaitable<std::expected<client::TorInstance, std::string>> launch(
    TorConfig config, ListenerPlan plan, std::shared_ptr<client::ClientFiles> files,
    TorProcess*& starting) {
  auto executor = co_await asio::this_coro::executor;
  const auto torrc = config.state_dir / "torrc";
  const auto defaults = config.state_dir / "torrc-defaults";
  if (auto written = write_private_file(torrc, client::render_torrc(config, plan, ::getpid()));
      !written)
    co_return std::unexpected(written.error());
  // Empty, so that tor reads no system-wide defaults either.
  if (auto written = write_private_file(defaults, ""); !written)
    co_return std::unexpected(written.error());

  auto process = TorProcess::start(torrc, defaults);
  if (!process) co_return std::unexpected(process.error());
  starting = process->get();

  Bootstrap bootstrap(executor, **process, plan, config.state_dir);
  auto socks = co_await bootstrap.run();
  if (!socks) {
    // After a hang-up tor is on its way out; next to another tor in the same directory ours
    // gives up within seconds (the directory's lock). What it printed then says why.
    if (bootstrap.connection_lost() || bootstrap.met_foreign_tor()) {
      asio::steady_timer timer(executor);
      const auto give_up = std::chrono::steady_clock::now() +
                           (bootstrap.met_foreign_tor() ? kExitBesideOtherTor : kExitAfterHangup);
      while (!(*process)->exited() && std::chrono::steady_clock::now() < give_up) {
        timer.expires_after(kListenerPoll);
        co_await timer.async_wait(use_tuple);
      }
    }
    std::string error = (*process)->exited() ? (*process)->exit_explanation() : socks.error();
    starting = nullptr;
    (*process)->signal(SIGTERM);
    client::retire(std::move(*process), std::move(files));
    co_return std::unexpected(std::move(error));
  }
  starting = nullptr;
  co_return client::TorInstance{std::move(*process), bootstrap.release_control(),
                                std::move(*socks)};
}

// The data directory's lock; a client of this process that is letting go of it is waited for.
asio::awaitable<std::expected<client::DirectoryLock, std::string>> take_lock(
    const std::filesystem::path& state_dir) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto give_up = std::chrono::steady_clock::now() + kLockRelease;
  for (;;) {
    auto lock = client::DirectoryLock::take(state_dir);
    if (lock || !client::DirectoryLock::releasing(state_dir) ||
        std::chrono::steady_clock::now() >= give_up)
      co_return lock;
    timer.expires_after(kListenerPoll);
    co_await timer.async_wait(use_tuple);
  }
}

}  // namespace

asio::awaitable<std::expected<TorClientHandle, std::string>> bootstrap_client(TorConfig config) {
  auto executor = co_await asio::this_coro::executor;
  // Nothing in the state directory is touched before the lock is ours.
  if (auto made = client::make_private_directory(config.state_dir); !made)
    co_return std::unexpected(made.error());
  auto lock = co_await take_lock(config.state_dir);
  if (!lock) co_return std::unexpected(std::move(lock.error()));
  if (auto made = client::make_private_directory(config.cache_dir); !made)
    co_return std::unexpected(made.error());
  auto sockets = client::SocketDirectory::for_state(config.state_dir);
  if (!sockets) co_return std::unexpected(std::move(sockets.error()));
  auto files = std::make_shared<client::ClientFiles>(
      client::ClientFiles{std::move(*lock), std::move(*sockets)});
  const auto plan = client::plan_listeners(files->sockets.path());

  TorProcess* starting = nullptr;
  auto first = co_await launch(config, plan, files, starting);
  if (!first) {
    files->lock.mark_releasing();
    co_return std::unexpected(std::move(first.error()));
  }
  client::Launch again =
      [config = std::move(config), plan, files = std::weak_ptr<client::ClientFiles>(files)](
          TorProcess*& starting) { return launch(config, plan, files.lock(), starting); };
  co_return client::DaemonTorClient::start(executor, std::move(*first), std::move(again),
                                           std::move(files));
}

}  // namespace tor
