/*
 * Helpers for the Tor network tests: they bootstrap a client, either blocking on a shell::Runtime
 * through run or as a coroutine pointed at the shared test network. They then speak HTTP/1.1 over
 * a tor stream, and retry opening a stream until a deadline. Other helpers read /proc to find a
 * parent's matching children and to count a process's listening TCP sockets. TorStartsBlocked puts
 * a directory where the torrc file goes, and removes it again in lift or on destruction.
 */
#include "tests/tornet/tornet_helpers.hpp"

#include <dirent.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/process_probe.hpp"
#include "tests/support/tor_testnet_environment.hpp"

namespace tornet {
namespace {

// Completion token that makes asio operations return (error_code, value) tuples instead of
// throwing, so http_get can turn each error into an unexpected string.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Returns the whole file as bytes; a path that cannot be opened gives an empty string, which
// children_of skips because it holds no ')'.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::expected<tor::TorClientHandle, std::string> bootstrap(shell::Runtime& runtime,
                                                           tor::TorConfigBuilder builder) {
  // A configuration error stops here, before any bootstrap starts, and its text becomes the
  // result.
  auto config = tor::build_tor_config(std::move(builder));
  if (!config) return std::unexpected(config.error());
  // Blocks the calling thread until the client has bootstrapped or failed.
  return run(runtime, tor::bootstrap_client(std::move(*config)));
}

asio::awaitable<std::expected<tor::TorClientHandle, std::string>> bootstrap_in_testnet(
    tor::TorConfig config) {
  // Replaces, rather than appends to, any extra options the caller set.
  config.extra_options = testnet::shared_tor_network().client_options();
  co_return co_await tor::bootstrap_client(std::move(config));
}

asio::awaitable<std::expected<std::string, std::string>> http_get(tor::TorStream stream,
                                                                  std::string host,
                                                                  std::string path) {
  // Connection: close makes the server end the connection after its response, so reading to the
  // end of the stream yields exactly one response.
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  auto [write_error, written] =
      co_await asio::async_write(stream.socket(), asio::buffer(request), use_tuple);
  if (write_error) co_return std::unexpected("write: " + write_error.message());
  std::string response;
  // Reads until the peer closes; end of stream is the expected way this read finishes.
  auto [read_error, n] =
      co_await asio::async_read(stream.socket(), asio::dynamic_buffer(response), use_tuple);
  // eof is not a failure: whatever arrived before it is returned, even if the response is cut
  // short.
  if (read_error && read_error != asio::error::eof)
    co_return std::unexpected("read: " + read_error.message());
  co_return response;
}

std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  // Skips the four bytes of the blank line: for "HTTP/1.1 200 OK\r\n\r\nhi" the body is "hi".
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::expected<std::string, std::string> fetch_with_retry(shell::Runtime& runtime,
                                                         const tor::TorClientHandle& client,
                                                         const std::string& host,
                                                         const std::string& path,
                                                         std::chrono::seconds patience) {
  // The deadline is on the steady clock, so changes to the wall clock neither shorten nor stretch
  // it.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  std::string last_error;
  for (;;) {
    // Only opening the stream is retried; once a stream opens, http_get's result, success or
    // failure, is returned as it is.
    auto stream = run(runtime, client->open_stream(host, 80));
    if (stream) return run(runtime, http_get(std::move(*stream), host, path));
    last_error = stream.error();
    // Checked after a failed attempt, so even zero patience makes one attempt; the error returned
    // is from the last open_stream.
    if (std::chrono::steady_clock::now() >= give_up) return std::unexpected(last_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

std::vector<pid_t> children_of(pid_t parent, const std::string& needle) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    // Only all-digit names under /proc are processes; other entries are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    const std::string stat = read_file("/proc/" + name + "/stat");
    // The last ')' ends the command name, so a name that itself holds ')' cannot shift the fields
    // parsed after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    pid_t ppid = 0;
    char state = 0;
    // After the name come the state letter and the parent pid; entries that don't parse or have
    // another parent are skipped.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent)
      continue;
    std::string cmdline = read_file("/proc/" + name + "/cmdline");
    // cmdline separates arguments with NUL bytes; turning them into spaces lets needle match
    // across argument boundaries.
    for (auto& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return found;
}

std::size_t tcp_listeners_of(pid_t pid) {
  std::vector<std::string> inodes;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  // The error_code overload means a vanished process or an unreadable fd directory gives an empty
  // loop and a count of zero, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir, error)) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).native();
    // A socket link reads "socket:[12345]"; dropping the 8-character prefix and the closing
    // bracket leaves "12345" to compare with the socket table's inode.
    if (target.starts_with("socket:[")) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::size_t listening = 0;
  // Counts sockets in state "0A" whose inode is among this process's descriptors; each socket in
  // the table counts at most once, even when several descriptors share its inode.
  for (const auto& socket : process_probe::tcp_sockets())
    if (socket.state == "0A" && std::ranges::find(inodes, socket.inode) != inodes.end())
      ++listening;
  return listening;
}

TorStartsBlocked::TorStartsBlocked(std::filesystem::path state_dir)
    : torrc_(std::move(state_dir) / "torrc") {
  // Any existing torrc file is removed first so that the directory can take its place at that
  // path.
  std::filesystem::remove(torrc_);
  std::filesystem::create_directory(torrc_);
}

void TorStartsBlocked::lift() {
  std::error_code ignored;
  // Removes only a directory, so a torrc file written there later is left alone; errors are
  // ignored so the destructor does not throw, and calling lift twice does nothing more.
  if (std::filesystem::is_directory(torrc_, ignored)) std::filesystem::remove(torrc_, ignored);
}

}  // namespace tornet
