#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/eventually.hpp"
#include "tests/support/tor_testnet_environment.hpp"
#include "tests/tornet/tornet_helpers.hpp"
#include "tor/client/child_process.hpp"
#include "tor/client/torrc.hpp"
#include "tor/client/unique_fd.hpp"

namespace {

using testing::HasSubstr;
using testnet::shared_tor_network;
using tornet::body_of;

// A valid v3 address (checksum and version right) that no service of the network holds.
constexpr const char* kUnknownOnion =
    "hgzh2ymqqcukfyicmiazhmowhvryeqc3lrq62eofexjurzz5vpnjcyid.onion";
constexpr auto kDescriptorPatience = std::chrono::seconds(60);

tor::TorConfigBuilder builder_in(const std::filesystem::path& dir) {
  auto builder = tor::tor_config_from_dirs(dir / "state", dir / "cache");
  builder.extra_options = shared_tor_network().client_options();
  return builder;
}

// One client for the streaming tests, bootstrapped by the first of them.
class SharedClient : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = new shell::Runtime(4);
    auto client = tornet::bootstrap(*runtime_, builder_in(shared_tor_network().make_dir("shared")));
    if (client)
      client_ = *client;
    else
      bootstrap_error_ = new std::string(client.error());
  }
  static void TearDownTestSuite() {
    client_.reset();
    delete runtime_;
    delete bootstrap_error_;
  }
  void SetUp() override { ASSERT_TRUE(client_) << "bootstrap failed: " << *bootstrap_error_; }

  static shell::Runtime* runtime_;
  static tor::TorClientHandle client_;
  static std::string* bootstrap_error_;
};
shell::Runtime* SharedClient::runtime_ = nullptr;
tor::TorClientHandle SharedClient::client_;
std::string* SharedClient::bootstrap_error_ = nullptr;

TEST_F(SharedClient, FetchesThePageOfTheOnionService) {
  auto& network = shared_tor_network();
  auto response = tornet::fetch_with_retry(*runtime_, client_, network.onion_host(),
                                           std::string(testnet::kConfigPath), kDescriptorPatience);
  auto alive = network.check_alive();
  ASSERT_TRUE(response) << response.error() << "\n" << (alive ? "" : alive.error());
  EXPECT_THAT(*response, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(body_of(*response), testnet::kConfigBody);
}

asio::awaitable<std::expected<std::string, std::string>> fetch_once(tor::TorClientHandle client,
                                                                    std::string host) {
  auto stream = co_await client->open_stream(host, 80);
  if (!stream) co_return std::unexpected(stream.error());
  co_return co_await tornet::http_get(std::move(*stream), host, std::string(testnet::kConfigPath));
}

TEST_F(SharedClient, ServesManyConcurrentStreams) {
  auto& network = shared_tor_network();
  // The descriptor is known once a fetch has worked.
  ASSERT_TRUE(tornet::fetch_with_retry(*runtime_, client_, network.onion_host(),
                                       std::string(testnet::kConfigPath), kDescriptorPatience));
  constexpr int kStreams = 12;
  const unsigned served_before = network.http_server().requests_served();
  std::vector<std::future<std::expected<std::string, std::string>>> pending;
  for (int i = 0; i < kStreams; ++i)
    pending.push_back(asio::co_spawn(runtime_->executor(),
                                     fetch_once(client_, network.onion_host()), asio::use_future));
  std::vector<std::expected<std::string, std::string>> results;
  for (auto& result : pending) results.push_back(result.get());
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(body_of(*result), testnet::kConfigBody);
  }
  EXPECT_EQ(network.http_server().requests_served() - served_before, unsigned{kStreams});
}

TEST_F(SharedClient, RefusalsCarryTorsReason) {
  auto& network = shared_tor_network();
  ASSERT_TRUE(tornet::fetch_with_retry(*runtime_, client_, network.onion_host(),
                                       std::string(testnet::kConfigPath), kDescriptorPatience));
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string error;
  };
  std::string bad_checksum = network.onion_host();
  bad_checksum[50] = bad_checksum[50] == 'a' ? 'b' : 'a';
  for (const auto& c : std::vector<Case>{
           {kUnknownOnion, 80, "tor: onion service descriptor not found (SOCKS reply F0)"},
           {bad_checksum, 80, "tor: invalid onion address (SOCKS reply F6)"},
           {"abcdefghijklmnop.onion", 80, "tor: invalid onion address (SOCKS reply F6)"},
           {network.onion_host(), 81, "tor: connection refused (SOCKS reply 05)"},
           {std::string(256, 'a') + ".onion", 80, "tor: host name longer than 255 bytes"},
       }) {
    auto stream = tornet::run(*runtime_, client_->open_stream(c.host, c.port));
    ASSERT_FALSE(stream) << c.host << ":" << c.port;
    EXPECT_EQ(stream.error(), c.error) << c.host << ":" << c.port;
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where a client's own socket directories go when the state directory's path is too long.
std::filesystem::path short_socket_parent() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? runtime : "/tmp";
}

std::size_t own_socket_dirs() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(short_socket_parent()))
    n += entry.path().filename().native().starts_with("parlimo-tor.");
  return n;
}

bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The control and SOCKS listeners are unix sockets whatever the path: in the state directory
// when it is plain, quoted for tor when it holds a space, '#' or non-ASCII, and in a short
// directory of our own when the path is too long for a socket address. Never a TCP port.
class SameDirectories : public testing::TestWithParam<std::string> {};

TEST_P(SameDirectories, BelongToOneClientAtATimeAndAreFreeOnceTheHandleIsReleased) {
  auto& network = shared_tor_network();
  shell::Runtime runtime(2);
  const auto dir = network.make_dir(GetParam());
  const auto state = dir / "state";
  const bool too_long = !tor::client::sockets_fit(state);
  const std::size_t socket_dirs_before = own_socket_dirs();
  auto first = tornet::bootstrap(runtime, builder_in(dir));
  ASSERT_TRUE(first) << first.error();
  const auto tors = tornet::children_of(::getpid(), state.native());
  ASSERT_EQ(tors.size(), 1u);
  EXPECT_EQ(tornet::tcp_listeners_of(tors[0]), 0u);
  EXPECT_EQ(own_socket_dirs(), socket_dirs_before + (too_long ? 1 : 0));

  // A second client there is refused at once and writes nothing: no tor of its own, the first
  // one's torrc untouched, and the first one goes on working.
  const std::string torrc = read_text(state / "torrc");
  const auto written_at = std::filesystem::last_write_time(state / "torrc");
  auto second = tornet::bootstrap(runtime, builder_in(dir));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "tor: the data directory " + state.native() + " is in use by another Parlimo");
  EXPECT_EQ(tornet::children_of(::getpid(), state.native()), tors);
  EXPECT_EQ(read_text(state / "torrc"), torrc);
  EXPECT_EQ(std::filesystem::last_write_time(state / "torrc"), written_at);
  auto response = tornet::fetch_with_retry(runtime, *first, network.onion_host(),
                                           std::string(testnet::kConfigPath), kDescriptorPatience);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(body_of(*response), testnet::kConfigBody);

  // Released, the client hangs up on its tor, which is then reaped in the background; a new
  // client waits for that instead of taking the directory for another program's.
  first->reset();
  auto third = tornet::bootstrap(runtime, builder_in(dir));
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(gone(tors[0]));
  EXPECT_EQ(::waitpid(tors[0], nullptr, WNOHANG), -1);
  // The last handle may also go on a runtime thread, which does not wait for tor.
  const auto third_tors = tornet::children_of(::getpid(), state.native());
  ASSERT_EQ(third_tors.size(), 1u);
  tornet::run(runtime, [](tor::TorClientHandle handle) -> asio::awaitable<int> {
    handle.reset();
    co_return 0;
  }(std::move(*third)));
  EXPECT_TRUE(test_support::eventually([&] { return gone(third_tors[0]); }));
  EXPECT_TRUE(test_support::eventually([&] { return own_socket_dirs() == socket_dirs_before; }));
}

INSTANTIATE_TEST_SUITE_P(Paths, SameDirectories,
                         testing::Values("plain", "odd # näme", std::string(120, 'l')),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.index == 0   ? std::string("Plain")
                                  : info.index == 1 ? std::string("SpaceHashNonAscii")
                                                    : std::string("TooLongForASocketAddress");
                         });

char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// While no new tor can start, streams fail with why the last one ended; once one can, the
// client has a working tor again without being asked.
TEST(TorClient, ReplacesATorThatDiedAndSaysWhyItEndedMeanwhile) {
  auto& network = shared_tor_network();
  shell::Runtime runtime(2);
  const auto dir = network.make_dir("dies");
  auto client = tornet::bootstrap(runtime, builder_in(dir));
  ASSERT_TRUE(client) << client.error();
  const auto tors = tornet::children_of(::getpid(), (dir / "state").native());
  ASSERT_EQ(tors.size(), 1u);
  tornet::TorStartsBlocked blocked(dir / "state");
  ::kill(tors[0], SIGKILL);
  ASSERT_TRUE(
      test_support::eventually([&] { return process_state(tors[0]) == 'Z' || gone(tors[0]); }));

  auto stream = tornet::run(runtime, (*client)->open_stream(network.onion_host(), 80));
  ASSERT_FALSE(stream);
  EXPECT_THAT(stream.error(), testing::StartsWith("tor exited (signal 9)"));
  // Reaped by the client, which watches its tor.
  EXPECT_TRUE(test_support::eventually([&] { return gone(tors[0]); }));
  // The first new tor cannot start (a second after the end); the client tries again later.
  std::string error;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        auto stream = tornet::run(runtime, (*client)->open_stream(network.onion_host(), 80));
        error = stream ? "a stream" : stream.error();
        return error.find("; no new tor yet: cannot write") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << error;
  EXPECT_THAT(error, testing::StartsWith("tor exited (signal 9); no new tor yet: cannot write " +
                                         (dir / "state" / "torrc").native()));

  blocked.lift();
  auto response = tornet::fetch_with_retry(runtime, *client, network.onion_host(),
                                           std::string(testnet::kConfigPath), kDescriptorPatience);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(body_of(*response), testnet::kConfigBody);
  const auto replaced = tornet::children_of(::getpid(), (dir / "state").native());
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced[0], tors[0]);

  client->reset();
  EXPECT_TRUE(test_support::eventually([&] { return gone(replaced[0]); }));
  // The killed tor left its sockets and lock file behind.
  auto again = tornet::bootstrap(runtime, builder_in(dir));
  EXPECT_TRUE(again) << again.error();
}

TEST(TorClient, CreatesMissingDirectoriesPrivately) {
  shell::Runtime runtime(2);
  const auto dir = shared_tor_network().make_dir("nested") / "a" / "b";
  auto client = tornet::bootstrap(runtime, builder_in(dir));
  ASSERT_TRUE(client) << client.error();
  for (const auto& path : {dir.parent_path(), dir, dir / "state", dir / "cache"}) {
    const auto perms = std::filesystem::status(path).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << path;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "cache" / "cached-microdesc-consensus"));
}

TEST(TorClient, AnOptionTorRejectsFailsWithTorsOwnText) {
  shell::Runtime runtime(2);
  auto builder = builder_in(shared_tor_network().make_dir("bad-option"));
  builder.extra_options.emplace_back("NoSuchOption", "1");
  auto client = tornet::bootstrap(runtime, builder);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(),
            "tor exited (exit status 1): Failed to parse/validate config: Unknown option "
            "'NoSuchOption'.  Failing.");
}

TEST(TorClient, TorDoesNotOutliveAKilledOwner) {
  const auto dir = shared_tor_network().make_dir("owner");
  std::vector<std::string> argv = {TORNET_OWNED_CLIENT, (dir / "state").native(),
                                   (dir / "cache").native()};
  for (const auto& [key, value] : shared_tor_network().client_options()) {
    argv.push_back(key);
    argv.push_back(value);
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  tor::client::UniqueFd read_end(fds[0]), write_end(fds[1]);
  tor::client::SpawnOptions options;
  options.stdout_fd = write_end.get();
  auto owner = tor::client::ChildProcess::spawn(argv, options);
  ASSERT_TRUE(owner) << owner.error();
  write_end.reset();

  std::string said;
  char c;
  while (::read(read_end.get(), &c, 1) == 1 && c != '\n') said += c;
  ASSERT_EQ(said, "bootstrapped");
  const auto tors = tornet::children_of((*owner)->pid(), (dir / "state").native());
  ASSERT_EQ(tors.size(), 1u);
  const pid_t tor_pid = tors[0];

  // A second program on the same directory: refused before it touches anything there.
  {
    shell::Runtime runtime(2);
    const std::string torrc = read_text(dir / "state" / "torrc");
    auto second = tornet::bootstrap(runtime, builder_in(dir));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "tor: the data directory " + (dir / "state").native() +
                                  " is in use by another Parlimo");
    // No tor of ours (the owner's tor is the owner's child).
    EXPECT_TRUE(tornet::children_of(::getpid(), (dir / "state" / "torrc").native()).empty());
    EXPECT_EQ(read_text(dir / "state" / "torrc"), torrc);
    EXPECT_TRUE(std::filesystem::exists(dir / "state" / "control.sock"));
  }

  (*owner)->signal(SIGKILL);
  (*owner)->wait();
  // As subreaper we inherit the orphan; tor noticing only by polling the owner's pid would
  // take 15 s.
  bool gone = false;
  for (int i = 0; i < 80 && !gone; ++i) {
    gone = ::waitpid(tor_pid, nullptr, WNOHANG) == tor_pid;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!gone) {
    ::kill(tor_pid, SIGKILL);
    ::waitpid(tor_pid, nullptr, 0);
  }
  EXPECT_TRUE(gone) << "tor " << tor_pid << " still ran 8 s after its owner was killed";
}

}  // namespace
