// The relay against a minimal relay on the same path (bench/relay/minimal_relay.cpp: one epoll
// loop, the same 8192-byte buffers), with a direct loopback connection and microsocks as
// context, on the same machine in the same run. Each relay runs in a process of its own, so that
// its CPU time is its own. A sink process receives every stream: an 8-byte length, that many
// bytes, then it answers one byte. Clients are plain blocking sockets on threads of their own.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/relay/minimal_relay.hpp"
#include "bench/support/goal.hpp"
#include "shell/core/runtime.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/loopback_tor_client.hpp"
#include "tor/accept_loop.hpp"
#include "tor/as_result.hpp"
#include "tor/listener.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

constexpr std::size_t chunk_size = 64 * 1024;
constexpr int idle_connections = 1000;
const std::string sink_host = "sink.example.onion";

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "relay_bench: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// ---- the sink, in a child process --------------------------------------------------------

asio::awaitable<void> sink_connection(tcp::socket socket) {
  std::uint64_t length = 0;
  auto [ec, n] =
      co_await asio::async_read(socket, asio::buffer(&length, sizeof length), tor::as_result);
  if (ec) co_return;
  std::vector<char> buffer(chunk_size);
  while (length > 0) {
    auto [read_error, got] = co_await socket.async_read_some(
        asio::buffer(buffer.data(), std::min<std::uint64_t>(length, buffer.size())),
        tor::as_result);
    if (read_error) co_return;
    length -= got;
  }
  const char ack = 'k';
  co_await asio::async_write(socket, asio::buffer(&ack, 1), tor::as_result);
  // Hold the connection until the client goes (idle connections stay here).
  char rest[64];
  while (!std::get<0>(co_await socket.async_read_some(asio::buffer(rest), tor::as_result))) {
  }
}

asio::awaitable<void> sink_accept(tcp::acceptor acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(tor::as_result);
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(), sink_connection(std::move(socket)), asio::detached);
  }
}

// Forks a server before this process has any thread: `serve` gets a listening socket on
// 127.0.0.1 and never returns. Gives the child's pid and the port.
std::pair<pid_t, std::uint16_t> start_server(const std::function<void(int listener)>& serve) {
  const auto [listener, port] = test_support::listen_on_loopback(128);
  if (listener < 0) die("listener");
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    serve(listener);
    _exit(1);
  }
  close(listener);
  return {pid, port};
}

void serve_sink(int listener) {
  asio::io_context context;
  asio::co_spawn(context, sink_accept(tcp::acceptor(context, tcp::v4(), listener)), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { context.run(); });
  context.run();
}

// The relay as the program runs it: the runtime, the real listener and accept loop, and the
// Tor client double carrying every stream to the sink.
void serve_relay(int listener_fd, std::uint16_t sink_port) {
  shell::Runtime runtime(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  auto tor_client = std::make_shared<tor_test::LoopbackTorClient>(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), sink_port));
  fcntl(listener_fd, F_SETFL, fcntl(listener_fd, F_GETFL) | O_NONBLOCK);
  tcp::acceptor listener(runtime.executor(), tcp::v4(), listener_fd);
  const std::uint16_t port = listener.local_endpoint().port();
  tor::spawn_accept_loop(std::move(listener), tor_client, {sink_host}, port);
  for (;;) pause();
}

// ---- blocking clients ----------------------------------------------------------------------

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) die("send");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void read_exactly(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = recv(fd, p, size, 0);
    if (n <= 0) die("recv");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

Fd connect_to(std::uint16_t port) {
  Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect");
  return s;
}

enum class Path { direct, relay, microsocks };

struct Target {
  Path path;
  std::uint16_t port;       // the sink for direct, else the proxy
  std::uint16_t sink_port;  // where the proxy should go
};

// A connection to the sink along `target`'s path, with any SOCKS5 dialogue done.
Fd open_stream(const Target& target) {
  Fd s = connect_to(target.port);
  if (target.path == Path::direct) return s;
  // microsocks wants the greeting answered before the request arrives.
  const unsigned char greeting[3] = {0x05, 0x01, 0x00};
  write_all(s.fd, greeting, sizeof greeting);
  unsigned char method[2];
  read_exactly(s.fd, method, sizeof method);
  std::string request = {0x05, 0x01, 0x00};
  if (target.path == Path::relay) {
    request += '\x03';
    request += static_cast<char>(sink_host.size());
    request += sink_host;
  } else {
    request += {0x01, 127, 0, 0, 1};
  }
  request += static_cast<char>(target.sink_port >> 8);
  request += static_cast<char>(target.sink_port & 0xFF);
  write_all(s.fd, request.data(), request.size());
  unsigned char reply[10];
  read_exactly(s.fd, reply, sizeof reply);
  if (method[1] != 0x00 || reply[1] != 0x00) {
    std::fprintf(stderr, "relay_bench: proxy refused (%02x %02x)\n", method[1], reply[1]);
    std::exit(1);
  }
  return s;
}

void send_through(const Target& target, std::uint64_t bytes) {
  Fd s = open_stream(target);
  write_all(s.fd, &bytes, sizeof bytes);
  std::vector<char> chunk(chunk_size, 'x');
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t n = std::min<std::uint64_t>(left, chunk.size());
    write_all(s.fd, chunk.data(), n);
    left -= n;
  }
  char ack;
  read_exactly(s.fd, &ack, 1);
}

// Nanoseconds `pid` has run on a CPU, all its threads together (0 for no process).
double cpu_ns(pid_t pid) {
  if (pid <= 0) return 0;
  double total = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream stat(task.path() / "schedstat");
    double on_cpu = 0;
    if (stat >> on_cpu) total += on_cpu;
  }
  return total;
}

struct Throughput {
  double mib_per_s = 0;       // the best of three runs
  double cpu_ns_per_kib = 0;  // of the relay process, over all three runs
};

// `streams` parallel streams of `bytes` each along every path, three rounds in turn, so that a
// change in the machine's load falls on each path alike; each path's `relay` process is timed.
std::vector<Throughput> throughput(const std::vector<std::pair<Target, pid_t>>& paths, int streams,
                                   std::uint64_t bytes) {
  std::vector<Throughput> out(paths.size());
  std::vector<double> cpu(paths.size());
  for (int run = 0; run < 3; ++run) {
    for (std::size_t p = 0; p < paths.size(); ++p) {
      const auto& [target, relay] = paths[p];
      const double cpu_before = cpu_ns(relay);
      const auto start = Clock::now();
      std::vector<std::thread> clients;
      for (int i = 0; i < streams; ++i)
        clients.emplace_back([&, target = target] { send_through(target, bytes); });
      for (auto& c : clients) c.join();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      cpu[p] += cpu_ns(relay) - cpu_before;
      out[p].mib_per_s = std::max(
          out[p].mib_per_s, static_cast<double>(bytes) * streams / (1024.0 * 1024.0) / seconds);
    }
  }
  const double kib = 3.0 * static_cast<double>(bytes) * streams / 1024.0;
  for (std::size_t p = 0; p < paths.size(); ++p) out[p].cpu_ns_per_kib = cpu[p] / kib;
  return out;
}

// ---- memory --------------------------------------------------------------------------------

long resident_bytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// RSS growth of `owner` per idle connection, with `idle_connections` open along `target`.
double bytes_per_idle_connection(const Target& target, pid_t owner) {
  send_through(target, 1);  // warm up: first-use allocations are not per connection
  std::vector<Fd> open;
  open.reserve(idle_connections);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = resident_bytes(owner);
  for (int i = 0; i < idle_connections; ++i) open.push_back(open_stream(target));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long after = resident_bytes(owner);
  return static_cast<double>(after - before) / idle_connections;
}

// ---- microsocks ----------------------------------------------------------------------------

std::uint16_t free_port() {
  Fd s(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  socklen_t length = sizeof address;
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

class Microsocks {
 public:
  Microsocks() : port_(free_port()) {
    const std::string port = std::to_string(port_);
    char* argv[] = {const_cast<char*>("microsocks"), const_cast<char*>("-i"),
                    const_cast<char*>("127.0.0.1"),  const_cast<char*>("-p"),
                    const_cast<char*>(port.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "microsocks", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      errno = rc;
      die("microsocks");
    }
    for (int i = 0; i < 500; ++i) {  // until it listens
      Fd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(probe.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "relay_bench: microsocks did not start listening\n");
    std::exit(1);
  }
  ~Microsocks() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

void print_row(const char* name, double value, double baseline, const char* unit,
               bench::Goal goal = {}) {
  std::printf("%-38s %12.1f%-6s %12.1f%-6s %8.3f  %s\n", name, value, unit, baseline, unit,
              value / baseline, goal.verdict(value / baseline).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);  // inherited by every server below

  // Every server before the first thread of this process.
  const auto [sink_pid, sink_port] = start_server(serve_sink);
  const auto [relay_pid, relay_port] =
      start_server([sink_port](int listener) { serve_relay(listener, sink_port); });
  const auto [minimal_pid, minimal_port] = start_server(
      [sink_port](int listener) { relay_bench::run_minimal_relay(listener, sink_port); });
  {
    Microsocks microsocks;
    const Target direct{Path::direct, sink_port, sink_port};
    const Target relay{Path::relay, relay_port, sink_port};
    const Target minimal{Path::relay, minimal_port, sink_port};
    const Target other{Path::microsocks, microsocks.port(), sink_port};

    // Memory first, before the throughput runs have grown the heap.
    const double relay_memory = bytes_per_idle_connection(relay, relay_pid);
    const double microsocks_memory = bytes_per_idle_connection(other, microsocks.pid());

    const std::uint64_t one = mib << 20;
    const std::uint64_t each = std::max<std::uint64_t>(one / 64, 1 << 20);
    const std::vector<std::pair<Target, pid_t>> paths = {
        {relay, relay_pid}, {minimal, minimal_pid}, {direct, 0}, {other, microsocks.pid()}};
    const auto one_stream = throughput(paths, 1, one);
    const auto many_streams = throughput(paths, 64, each);
    const auto& [relay_one, minimal_one, direct_one, microsocks_one] =
        std::tie(one_stream[0], one_stream[1], one_stream[2], one_stream[3]);
    const auto& [relay_many, minimal_many, direct_many, microsocks_many] =
        std::tie(many_streams[0], many_streams[1], many_streams[2], many_streams[3]);

    using bench::Goal;
    std::printf("%-38s %18s %18s %8s\n", "name", "value", "baseline", "ratio");
    print_row("relay_1_stream_vs_minimal", relay_one.mib_per_s, minimal_one.mib_per_s, "MiB/s",
              Goal::least(0.95));
    print_row("relay_64_streams_vs_minimal", relay_many.mib_per_s, minimal_many.mib_per_s, "MiB/s",
              Goal::least(0.95));
    print_row("relay_cpu_per_KiB_1_stream_vs_minimal", relay_one.cpu_ns_per_kib,
              minimal_one.cpu_ns_per_kib, "ns", Goal::most(1.1));
    print_row("relay_cpu_per_KiB_64_streams_vs_minimal", relay_many.cpu_ns_per_kib,
              minimal_many.cpu_ns_per_kib, "ns", Goal::most(1.1));
    // Context: a direct connection is half the sockets and system calls of any relay path.
    print_row("relay_1_stream_vs_direct", relay_one.mib_per_s, direct_one.mib_per_s, "MiB/s");
    print_row("minimal_1_stream_vs_direct", minimal_one.mib_per_s, direct_one.mib_per_s, "MiB/s");
    print_row("relay_64_streams_vs_direct", relay_many.mib_per_s, direct_many.mib_per_s, "MiB/s");
    print_row("relay_1_stream_vs_microsocks", relay_one.mib_per_s, microsocks_one.mib_per_s,
              "MiB/s");
    print_row("relay_64_streams_vs_microsocks", relay_many.mib_per_s, microsocks_many.mib_per_s,
              "MiB/s");
    print_row("relay_idle_conn_bytes_vs_microsocks", relay_memory, microsocks_memory, "B");
  }
  for (const pid_t pid : {relay_pid, minimal_pid, sink_pid}) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  return 0;
}
