#pragma once
// What the Tor client's network tests share: running a task to its end, HTTP over a stream,
// and finding a process's children.

#include <sys/types.h>

#include <asio.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "shell/core/runtime.hpp"
#include "tor/tor_client.hpp"

namespace tornet {

template <typename T>
asio::awaitable<void> deliver(asio::awaitable<T> task, std::promise<T>* result) {
  result->set_value(co_await std::move(task));
}

// Runs the task on the runtime and blocks until it has ended.
template <typename T>
T run(shell::Runtime& runtime, asio::awaitable<T> task) {
  std::promise<T> result;
  asio::co_spawn(runtime.executor(), deliver(std::move(task), &result),
                 [](std::exception_ptr error) {
                   if (error) std::terminate();
                 });
  return result.get_future().get();
}

std::expected<tor::TorClientHandle, std::string> bootstrap(shell::Runtime& runtime,
                                                           tor::TorConfigBuilder builder);

// The program's bootstrap of the daemon-backed client, into the test network: a
// tor::Bootstrap for the gateway.
asio::awaitable<std::expected<tor::TorClientHandle, std::string>> bootstrap_in_testnet(
    tor::TorConfig config);

// Sends "GET path" over the stream and answers the whole response.
asio::awaitable<std::expected<std::string, std::string>> http_get(tor::TorStream stream,
                                                                  std::string host,
                                                                  std::string path);

// What follows the head of an HTTP response; empty without a whole head.
std::string body_of(const std::string& response);

// open_stream and http_get, retried every 0.5 s while the onion service's descriptor is not
// yet published, up to `patience`.
std::expected<std::string, std::string> fetch_with_retry(shell::Runtime& runtime,
                                                         const tor::TorClientHandle& client,
                                                         const std::string& host,
                                                         const std::string& path,
                                                         std::chrono::seconds patience);

// Processes whose parent is `parent` and whose command line contains `needle`.
std::vector<pid_t> children_of(pid_t parent, const std::string& needle);

// TCP sockets in the listening state among the descriptors of process `pid`.
std::size_t tcp_listeners_of(pid_t pid);

// While it lives, no new tor can start in `state_dir`: a directory stands where the client
// writes its torrc. The running tor does not read its torrc again.
class TorStartsBlocked {
 public:
  explicit TorStartsBlocked(std::filesystem::path state_dir);
  ~TorStartsBlocked() { lift(); }
  TorStartsBlocked(const TorStartsBlocked&) = delete;
  TorStartsBlocked& operator=(const TorStartsBlocked&) = delete;
  void lift();

 private:
  std::filesystem::path torrc_;
};

}  // namespace tornet
