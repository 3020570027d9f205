#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/tor_testnet_environment.hpp"
#include "tests/tornet/tornet_helpers.hpp"
#include "tor/client/child_process.hpp"
#include "tor/client/unique_fd.hpp"

namespace {

using testing::HasSubstr;
using testnet::shared_tor_network;

// A valid v3 address (checksum and version right) that no service of the network holds.
constexpr const char* kUnknownOnion =
    "hgzh2ymqqcukfyicmiazhmowhvryeqc3lrq62eofexjurzz5vpnjcyid.onion";
constexpr auto kDescriptorPatience = std::chrono::seconds(60);

tor::TorConfigBuilder builder_in(const std::filesystem::path& dir) {
  auto builder = tor::tor_config_from_dirs(dir / "state", dir / "cache");
  builder.extra_options = shared_tor_network().client_options();
  return builder;
}

std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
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

// Unix sockets in a plain short path; in a path with spaces, '#' and non-ASCII the torrc
// quotes it and the listeners are on loopback TCP.
class SameDirectories : public testing::TestWithParam<const char*> {};

TEST_P(SameDirectories, BelongToOneTorAtATimeAndAreFreeOnceTheHandleIsReleased) {
  auto& network = shared_tor_network();
  shell::Runtime runtime(2);
  const auto dir = network.make_dir(GetParam());
  auto first = tornet::bootstrap(runtime, builder_in(dir));
  ASSERT_TRUE(first) << first.error();
  const auto tors = tornet::children_of(::getpid(), (dir / "state").native());
  ASSERT_EQ(tors.size(), 1u);

  // A second client there is refused in tor's words, and leaves the first one working.
  auto second = tornet::bootstrap(runtime, builder_in(dir));
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error(), HasSubstr("tor exited (exit status 1): "));
  EXPECT_THAT(second.error(),
              HasSubstr("another Tor process is running with the same data directory"));
  auto response = tornet::fetch_with_retry(runtime, *first, network.onion_host(),
                                           std::string(testnet::kConfigPath), kDescriptorPatience);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(body_of(*response), testnet::kConfigBody);

  first->reset();
  // Reaped, not just signalled.
  EXPECT_EQ(::waitpid(tors[0], nullptr, WNOHANG), -1);
  EXPECT_TRUE(tornet::children_of(::getpid(), (dir / "state").native()).empty());

  auto third = tornet::bootstrap(runtime, builder_in(dir));
  ASSERT_TRUE(third) << third.error();
  // The last handle may also go on a runtime thread.
  tornet::run(runtime, [](tor::TorClientHandle handle) -> asio::awaitable<int> {
    handle.reset();
    co_return 0;
  }(std::move(*third)));
  EXPECT_TRUE(tornet::children_of(::getpid(), (dir / "state").native()).empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, SameDirectories, testing::Values("plain", "odd # näme"));

char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(TorClient, StreamsAfterTorDiedSayThatItExited) {
  shell::Runtime runtime(2);
  const auto dir = shared_tor_network().make_dir("dies");
  auto client = tornet::bootstrap(runtime, builder_in(dir));
  ASSERT_TRUE(client) << client.error();
  const auto tors = tornet::children_of(::getpid(), (dir / "state").native());
  ASSERT_EQ(tors.size(), 1u);
  ::kill(tors[0], SIGKILL);
  while (process_state(tors[0]) != 'Z') std::this_thread::sleep_for(std::chrono::milliseconds(10));

  auto stream = tornet::run(runtime, (*client)->open_stream(shared_tor_network().onion_host(), 80));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "tor exited (signal 9)");
  client->reset();
  EXPECT_EQ(::waitpid(tors[0], nullptr, WNOHANG), -1);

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
