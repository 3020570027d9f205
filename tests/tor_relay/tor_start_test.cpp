// The tor_start command and its port cell: the argument first, the data directory next, one
// start at a time in the order calls asked, and the same port for every call once one succeeded.

#include "tor/tor_start.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "shell/core/runtime.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_tor_client.hpp"
#include "tests/support/tor_start_call.hpp"
#include "tests/tor_relay/descriptor_exhaustion.hpp"
#include "tests/tor_relay/raw_client.hpp"
#include "tests/tor_relay/target_server.hpp"
#include "tor/as_result.hpp"

namespace tor_test {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using test_support::eventually;

// Passed with every tor_start call; the directory test expects it as the folder under
// XDG_DATA_HOME, so tor's directories become data_home/identifier/tor/state and
// data_home/identifier/tor/cache.
constexpr const char* identifier = "com.veyrac.parlimo";

// Sets an environment variable (or unsets it, for nullopt) until the end of the scope.
class ScopedEnv {
 public:
  // The prior value is saved before it is overwritten so the destructor can put it back; if the
  // variable was unset, saved_ stays empty and the destructor unsets it again.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the caller's pointer is kept, so the name must outlive the object; each use here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> saved_;
};

// Bootstraps clients of the loopback double. Each bootstrap waits for the test's answer: ""
// succeeds, any other text fails with that text.
class BootstrapDouble {
 public:
  // answers_ buffers up to 16 outcomes, so a test can queue an answer before the bootstrap asks
  // for it; try_send does not wait for room.
  BootstrapDouble(const asio::any_io_executor& executor, asio::ip::tcp::endpoint target)
      : answers_(executor, 16), target_(target) {}

  void answer(std::string outcome) { answers_.try_send(std::error_code{}, std::move(outcome)); }
  // The returned bootstrap captures this, so the double must stay alive for as long as any start
  // can still run it.
  tor::Bootstrap bootstrap() {
    return [this](tor::TorConfig config) { return run(std::move(config)); };
  }
  // calls_ is incremented before the bootstrap waits for its answer, so tests can poll it to see
  // that a start is pending.
  int calls() const { return calls_.load(); }
  std::vector<tor::TorConfig> configs() const {
    std::lock_guard lock(mutex_);
    return configs_;
  }
  std::weak_ptr<LoopbackTorClient> last_client() const {
    std::lock_guard lock(mutex_);
    return last_client_;
  }
  // Runs right before a successful bootstrap returns its client.
  std::function<void()> on_success;

 private:
  // The config and the call count are recorded before suspending, so tests can inspect a start
  // that is still waiting. A channel error or any non-empty answer becomes the error text
  // unchanged; an empty answer yields a LoopbackTorClient aimed at target_. Only a weak_ptr is
  // kept, so last_client expires once the code under test drops the handle.
  asio::awaitable<std::expected<tor::TorClientHandle, std::string>> run(tor::TorConfig config) {
    {
      std::lock_guard lock(mutex_);
      configs_.push_back(config);
    }
    ++calls_;
    auto [ec, outcome] = co_await answers_.async_receive(tor::as_result);
    if (ec) co_return std::unexpected(ec.message());
    if (!outcome.empty()) co_return std::unexpected(outcome);
    auto client = std::make_shared<LoopbackTorClient>(target_);
    {
      std::lock_guard lock(mutex_);
      last_client_ = client;
    }
    // on_success runs after bootstrap but before the handle is returned, which lets the
    // bind-failure test exhaust descriptors exactly before the port is bound.
    if (on_success) on_success();
    co_return client;
  }

  asio::experimental::concurrent_channel<void(std::error_code, std::string)> answers_;
  asio::ip::tcp::endpoint target_;
  std::atomic<int> calls_{0};
  // Guards configs_ and last_client_, which run writes on runtime threads while the test thread
  // reads them; it is mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<tor::TorConfig> configs_;
  std::weak_ptr<LoopbackTorClient> last_client_;
};

class TorStart : public testing::Test {
 protected:
  // Returns without waiting, so a test can start overlapping calls and check their state before
  // any of them is answered.
  test_support::PendingReply call(shell::CommandArgs args) {
    return test_support::start_tor_start(runtime.executor(), std::move(args),
                                         {identifier, &cell, doubles.bootstrap()});
  }
  // Waits at most 15 s; a missing answer is recorded as a failure and turned into an error reply,
  // so the test goes on instead of hanging.
  static shell::Reply answered(test_support::PendingReply pending) {
    if (!pending.ready(15s)) {
      ADD_FAILURE() << "tor_start did not answer";
      return std::unexpected(std::string("no answer"));
    }
    return pending.get();
  }
  static shell::CommandArgs host(std::string name) { return Json{{"host", std::move(name)}}; }
  // An error or a non-unsigned reply yields 0, so EXPECT_GT(port, 0) also fails on a reply of the
  // wrong shape.
  static std::uint16_t port_of(const shell::Reply& reply) {
    EXPECT_TRUE(reply.has_value()) << reply.error();
    if (!reply || !reply->is_number_unsigned()) return 0;
    return reply->get<std::uint16_t>();
  }
  // The reply code of a CONNECT to `name` through the relay on `port`.
  static std::string connect_reply(std::uint16_t port, const std::string& name) {
    // The greeting and the CONNECT to port 80 go out in one write; the 12 bytes read back are
    // compared whole against ok or refused.
    RawClient client(port);
    client.send(hex("05 01 00") + connect_request(name, 80));
    return to_hex(client.read(12));
  }

  // The directory is named per process under the temp directory. Because xdg is declared before
  // runtime and doubles, XDG_DATA_HOME is set before they are built and restored only after they
  // are destroyed.
  std::filesystem::path data_home =
      std::filesystem::temp_directory_path() / ("tor-start-" + std::to_string(getpid()));
  ScopedEnv xdg{"XDG_DATA_HOME", data_home.string()};
  shell::Runtime runtime{3};
  BootstrapDouble doubles{runtime.executor(),
                          start_target_server(runtime.executor(), echo_until_end)};
  tor::SocksPortCell cell;
};

const std::string ok = "05 00 05 00 00 01 00 00 00 00 00 00";
const std::string refused = "05 00 05 02 00 01 00 00 00 00 00 00";

// An argument error must return before a bootstrap is started or a start permit is requested, and
// it must not leave anything behind that affects the next valid call.
TEST_F(TorStart, ArgumentErrorsComeFirstAndStartNothing) {
  const std::string prefix = "invalid args `host` for command `tor_start`: ";
  const std::vector<std::pair<shell::CommandArgs, std::string>> cases = {
      {Json{{"host", 5}}, "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [args, detail] : cases) {
    const auto reply = answered(call(args));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), prefix + detail);
  }
  EXPECT_EQ(doubles.calls(), 0);
  EXPECT_EQ(cell.permits().requests(), 0u);

  // A following valid call starts normally.
  doubles.answer("");
  const auto port = port_of(answered(call(host("a.onion"))));
  EXPECT_GT(port, 0);
  EXPECT_EQ(connect_reply(port, "a.onion"), ok);
}

TEST_F(TorStart, StartsFromTheTorDirectoryOfTheLocalDataDirectory) {
  doubles.answer("");
  // The extra key "ignored" does not cause an error; only host is read.
  const auto port = port_of(answered(call(Json{{"host", "a.onion"}, {"ignored", 1}})));
  EXPECT_GT(port, 0);
  const auto configs = doubles.configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].state_dir, data_home / identifier / "tor" / "state");
  EXPECT_EQ(configs[0].cache_dir, data_home / identifier / "tor" / "cache");
  // The double creates nothing itself, so a missing data_home shows that tor_start only computed
  // the paths.
  EXPECT_FALSE(std::filesystem::exists(data_home)) << "the start itself creates nothing";
}

TEST_F(TorStart, LaterCallsAnswerTheSamePortWithoutTouchingThePermit) {
  doubles.answer("");
  const auto port = port_of(answered(call(host("a.onion"))));
  ASSERT_GT(port, 0);
  // The request count is taken after the first success; later calls, including one with a missing
  // host, must leave it unchanged.
  const auto requests = cell.permits().requests();

  EXPECT_EQ(port_of(answered(call(host("other.onion")))), port);
  EXPECT_EQ(port_of(answered(call(host("a.onion")))), port);
  // The argument is still read first.
  const auto missing = answered(call(Json::object()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `host` for command `tor_start`: command tor_start missing required key "
            "host");

  EXPECT_EQ(cell.permits().requests(), requests);
  EXPECT_EQ(doubles.calls(), 1);
  EXPECT_EQ(connect_reply(port, "a.onion"), ok);
  // The port keeps only the first successful host, so a later call asking for other.onion does not
  // make that host reachable.
  EXPECT_EQ(connect_reply(port, "other.onion"), refused);
}

TEST_F(TorStart, OverlappingCallsShareOneStartWithTheFirstHost) {
  auto a = call(host("a.onion"));
  // Waiting for the first bootstrap and then for b to queue on the permit ensures that b overlaps
  // a start that is in progress. A single answer then serves both calls.
  ASSERT_TRUE(eventually([&] { return doubles.calls() == 1; }));
  auto b = call(host("b.onion"));
  ASSERT_TRUE(eventually([&] { return cell.permits().waiting() == 1; }));

  doubles.answer("");
  const auto port = port_of(answered(std::move(a)));
  EXPECT_EQ(port_of(answered(std::move(b))), port);
  EXPECT_EQ(doubles.calls(), 1);
  EXPECT_EQ(connect_reply(port, "a.onion"), ok);
  EXPECT_EQ(connect_reply(port, "b.onion"), refused);
}

TEST_F(TorStart, AFailedStartHandsThePermitToTheNextCallWithItsOwnHost) {
  auto a = call(host("a.onion"));
  ASSERT_TRUE(eventually([&] { return doubles.calls() == 1; }));
  auto b = call(host("b.onion"));
  ASSERT_TRUE(eventually([&] { return cell.permits().waiting() == 1; }));

  // The failed start reaches a with its text unchanged. The permit then passes to b, which makes a
  // second bootstrap for its own host, and cell.stored() stays false in between.
  doubles.answer("bootstrap failed: no consensus");
  const auto rejected = answered(std::move(a));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "bootstrap failed: no consensus");  // unchanged, no prefix

  ASSERT_TRUE(eventually([&] { return doubles.calls() == 2; }));
  EXPECT_FALSE(cell.stored());
  doubles.answer("");
  const auto port = port_of(answered(std::move(b)));
  EXPECT_EQ(connect_reply(port, "b.onion"), ok);
  EXPECT_EQ(connect_reply(port, "a.onion"), refused);
}

TEST_F(TorStart, BindFailureAfterBootstrapReleasesTheClientAndTheNextCallStartsAgain) {
  std::unique_ptr<DescriptorExhaustion> exhaustion;
  // Descriptors are exhausted after bootstrap succeeds, so only the relay's bind fails (errno 24);
  // they are freed right after the answer. The expired weak client and the empty cell show that
  // the failure drops the client, and the next call bootstraps again with the same state
  // directory.
  doubles.on_success = [&] { exhaustion = std::make_unique<DescriptorExhaustion>(); };
  doubles.answer("");
  const auto rejected = answered(call(host("a.onion")));
  exhaustion.reset();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "Too many open files (os error 24)");
  EXPECT_TRUE(doubles.last_client().expired());
  EXPECT_FALSE(cell.stored());

  doubles.on_success = nullptr;
  doubles.answer("");
  const auto port = port_of(answered(call(host("b.onion"))));
  EXPECT_EQ(doubles.calls(), 2);
  const auto configs = doubles.configs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[1].state_dir, configs[0].state_dir);
  EXPECT_EQ(connect_reply(port, "b.onion"), ok);
}

TEST_F(TorStart, EmptyHostIsAcceptedAndIsTheOneAllowedHost) {
  doubles.answer("");
  const auto port = port_of(answered(call(host(""))));
  ASSERT_GT(port, 0);
  EXPECT_EQ(connect_reply(port, ""), ok);
  EXPECT_EQ(connect_reply(port, "a.onion"), refused);
  const auto client = doubles.last_client().lock();
  ASSERT_TRUE(client);
  // Exactly one stream was opened, for the empty name on port 80.
  EXPECT_EQ(client->calls(), (std::vector<LoopbackTorClient::Opened>{{"", 80}}));
}

// Runs one call in a child process as a user without a password-database entry, with HOME and
// XDG_DATA_HOME as given; the child reports the answer and how many starts began.
std::string call_as_homeless_user(std::optional<std::string> home_value) {
  // The pipe carries the child's single report back to the parent, which reads it to EOF.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // Each path in the child ends here: report writes its text once and calls _exit(0), so the
    // child never returns into the test runner.
    const auto report = [&](const std::string& text) {
      (void)!write(pipe_fds[1], text.data(), text.size());
      _exit(0);
    };
    // setgid runs before setuid, since a process that has already given up its user may no longer
    // change its group; without the privilege to do either, the case is skipped.
    constexpr uid_t homeless = 4000123;
    if (setgid(homeless) != 0 || setuid(homeless) != 0) report("skip: cannot change user");
    // The case needs a uid without a password-database entry, so it is skipped if one exists.
    if (getpwuid(homeless) != nullptr) report("skip: user exists");
    if (home_value) {
      setenv("HOME", home_value->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    // A relative XDG_DATA_HOME is set, and the expected rejection shows it is not used as the data
    // directory either.
    setenv("XDG_DATA_HOME", "relative/data", 1);

    // The child uses its own io_context and cell because fork copies only the calling thread. The
    // bootstrap always fails, so any start would show up in the count.
    asio::io_context context;
    tor::SocksPortCell cell;
    int starts = 0;
    tor::Bootstrap bootstrap =
        [&starts](
            tor::TorConfig) -> asio::awaitable<std::expected<tor::TorClientHandle, std::string>> {
      ++starts;
      co_return std::unexpected(std::string("started"));
    };
    auto pending = test_support::start_tor_start(context.get_executor(), Json{{"host", "a.onion"}},
                                                 {identifier, &cell, bootstrap});
    // run returns once no work is left, so ready() is checked without waiting.
    context.run();
    std::string answer = "no answer";
    if (pending.ready()) {
      const auto reply = pending.get();
      answer = reply ? "port" : "rejected: " + reply.error();
    }
    report(answer + "; starts " + std::to_string(starts));
  }
  close(pipe_fds[1]);
  std::string out;
  char chunk[256];
  // Reads until EOF, which comes when the child exits; the parent closed its own write end above,
  // or EOF would never come.
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

TEST(TorStartPaths, UnknownPathWithoutAnyHomeDirectory) {
  // Both HOME unset and HOME empty must be rejected without a single start.
  for (const auto& home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const std::string result = call_as_homeless_user(home);
    if (result.starts_with("skip")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "rejected: unknown path; starts 0") << "HOME " << (home ? "empty" : "unset");
  }
}

}  // namespace
}  // namespace tor_test
