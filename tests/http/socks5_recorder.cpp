/*
 * Runs a SOCKS5 server on loopback that records each CONNECT request and forwards every connection
 * to one fixed local port, whatever address was asked for. The constructor starts an acceptor
 * thread. Each connection gets a worker that reads the greeting, picks a method, optionally checks
 * the username and password, reads the request, records it, connects to `target_port_` and relays
 * bytes until either side closes. `mutex_` guards the recorded requests, the open descriptors and
 * the workers.
 */
#include "tests/http/socks5_recorder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/support/loopback_listener.hpp"

namespace http_test {
namespace {

bool read_exactly(int fd, void* out, std::size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    // Loops because `recv` may return fewer bytes than asked for. Returns false on end of stream
    // (0) or on error.
    const ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t n) {
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE.
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads a length byte (0–255) followed by that many bytes. On failure it returns "", the same as a
// zero-length value.
std::string read_short_string(int fd) {
  std::uint8_t len = 0;
  std::string s;
  if (!read_exactly(fd, &len, 1)) return s;
  s.resize(len);
  if (len && !read_exactly(fd, s.data(), len)) s.clear();
  return s;
}

int connect_local(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    // POLLHUP and POLLERR also lead to a `recv`, so a closed side shows up as n <= 0 and ends both
    // directions.
    if (poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !write_all(fds[1 - i].fd, buf, static_cast<std::size_t>(n))) return;
    }
  }
}

}  // namespace

Socks5Recorder::Socks5Recorder(std::uint16_t target_port,
                               std::optional<std::pair<std::string, std::string>> credentials)
    : target_port_(target_port), credentials_(std::move(credentials)) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto listener = test_support::listen_on_loopback(16);
  if (listener.fd < 0) {
    std::fputs("socks5 recorder: cannot listen\n", stderr);
    std::abort();
  }
  listener_ = listener.fd;
  port_ = listener.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

Socks5Recorder::~Socks5Recorder() {
  stopping_ = true;
  // Same order as the HTTPS server: stop the acceptor first, then shut down live connections so
  // that relays end, then join the workers.
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
}

std::vector<SocksRequest> Socks5Recorder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Socks5Recorder::accept_loop() {
  while (!stopping_) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void Socks5Recorder::serve(int fd) {
  SocksRequest request;
  std::uint8_t hello[2];
  std::vector<std::uint8_t> methods;
  int target = -1;
  // Runs the handshake in a lambda so that every early return still reaches the cleanup below.
  [&] {
    if (!read_exactly(fd, hello, 2) || hello[0] != 5) return;
    methods.resize(hello[1]);
    if (!read_exactly(fd, methods.data(), methods.size())) return;
    // Method 2 is username/password and 0 is no authentication. A reply of 0xFF says no offered
    // method fits and ends the connection.
    const std::uint8_t wanted = credentials_ ? 2 : 0;
    const bool offered = std::find(methods.begin(), methods.end(), wanted) != methods.end();
    const std::uint8_t choice[2] = {5, offered ? wanted : std::uint8_t{0xFF}};
    if (!write_all(fd, choice, 2) || !offered) return;
    if (credentials_) {
      std::uint8_t version = 0;
      if (!read_exactly(fd, &version, 1)) return;
      request.username = read_short_string(fd);
      request.password = read_short_string(fd);
      const bool ok = std::pair{request.username, request.password} == *credentials_;
      // A failed check gets status 1 and is never recorded, because recording happens only after a
      // complete request.
      const std::uint8_t status[2] = {1, static_cast<std::uint8_t>(ok ? 0 : 1)};
      if (!write_all(fd, status, 2) || !ok) return;
    }
    std::uint8_t head[4];
    // The header bytes are version, command (only 1, CONNECT, is accepted), a reserved byte, and
    // the address type.
    if (!read_exactly(fd, head, 4) || head[0] != 5 || head[1] != 1) return;
    request.address_type = head[3];
    if (head[3] == 1) {
      std::uint8_t a[4];
      char text[INET_ADDRSTRLEN];
      if (!read_exactly(fd, a, 4)) return;
      request.host = inet_ntop(AF_INET, a, text, sizeof text);
    } else if (head[3] == 3) {
      request.host = read_short_string(fd);
    } else if (head[3] == 4) {
      std::uint8_t a[16];
      char text[INET6_ADDRSTRLEN];
      if (!read_exactly(fd, a, 16)) return;
      request.host = inet_ntop(AF_INET6, a, text, sizeof text);
    } else {
      return;
    }
    std::uint8_t port[2];
    if (!read_exactly(fd, port, 2)) return;
    // The port arrives in network byte order, so the bytes 0x01 0xBB give 443.
    request.port = static_cast<std::uint16_t>(port[0] << 8 | port[1]);
    {
      std::lock_guard lock(mutex_);
      // Recorded before connecting, so a request counts even if the target connect fails.
      requests_.push_back(request);
    }
    target = connect_local(target_port_);
    // Replies with status 0 on success or 5 on failure, followed by address type 1 with an
    // all-zero address and port.
    const std::uint8_t reply[10] = {
        5, static_cast<std::uint8_t>(target >= 0 ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    if (!write_all(fd, reply, sizeof reply) || target < 0) return;
    relay(fd, target);
  }();
  // The target is closed here. The client descriptor is closed below, and only if it is still
  // listed in `connections_`.
  if (target >= 0) close(target);
  std::lock_guard lock(mutex_);
  if (auto it = std::find(connections_.begin(), connections_.end(), fd); it != connections_.end()) {
    connections_.erase(it);
    close(fd);
  }
}

}  // namespace http_test
