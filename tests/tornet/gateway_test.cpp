/*
 * Fetches a page from the test network's onion service by running curl through the gateway's SOCKS
 * port. The curl helper spawns curl with stdout and stderr on one pipe, reads that pipe to EOF,
 * then waits for the exit status. The test starts a gateway that allows only the onion host,
 * retries curl for up to 60 s while the relay refuses, and compares the output with the known
 * body.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/tor_testnet_environment.hpp"
#include "tests/tornet/tornet_helpers.hpp"
#include "tor/client/child_process.hpp"
#include "tor/client/unique_fd.hpp"
#include "tor/start_gateway.hpp"

namespace {

using testnet::shared_tor_network;
using tornet::bootstrap_in_testnet;

// A status of -1 means curl did not run; output then holds the spawn error or is empty.
struct CurlResult {
  int status = -1;
  std::string output;
};

CurlResult curl(const std::vector<std::string>& arguments) {
  // --max-time bounds each attempt to 30 s, so a hanging relay cannot block the retry loop.
  std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--max-time", "30"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  tor::client::UniqueFd read_end(fds[0]), write_end(fds[1]);
  tor::client::SpawnOptions options;
  options.stdout_fd = options.stderr_fd = write_end.get();
  auto child = tor::client::ChildProcess::spawn(argv, options);
  // The write end is closed right after the spawn, on both paths, so the read loop sees EOF once
  // curl exits.
  write_end.reset();
  if (!child) return {-1, child.error()};
  CurlResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;)
    result.output.append(buffer, static_cast<std::size_t>(n));
  result.status = (*child)->wait();
  return result;
}

TEST(TorGateway, CarriesCurlToTheOnionServiceThroughTheRealClient) {
  auto& network = shared_tor_network();
  shell::Runtime runtime(2);
  const tor::Bootstrap bootstrap = bootstrap_in_testnet;
  auto port = tornet::run(runtime, tor::start_gateway(network.make_dir("gateway") / "tor",
                                                      {network.onion_host()}, bootstrap));
  ASSERT_TRUE(port) << port.error();

  const std::string url = "http://" + network.onion_host() + std::string(testnet::kConfigPath);
  const std::string proxy = "127.0.0.1:" + std::to_string(*port);
  // The new client may not have the service's descriptor yet; the relay then answers REP 04.
  CurlResult result;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    // With --socks5-hostname curl passes the onion name to the gateway instead of resolving it
    // itself.
    result = curl({"--socks5-hostname", proxy, url});
    if (result.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (std::chrono::steady_clock::now() < give_up);
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, testnet::kConfigBody);
}

}  // namespace
