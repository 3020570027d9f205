/*
 * Runs a single-threaded SOCKS5 relay on one epoll loop. Each accepted client gets its handshake
 * done blocking, which opens a loopback connection to the target port; then both sockets turn
 * non-blocking and join the loop edge-triggered. Each epoll entry carries its Connection pointer
 * with the side in the low bit: a readable side pumps the direction out of it, a writable side the
 * direction into it. A Connection is closed once both directions have passed on end of stream or a
 * pump fails, and is freed only after the current batch of events.
 */
#include "bench/relay/minimal_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace relay_bench {
namespace {

// Each direction holds at most this many unsent bytes; a new read happens only once they are all
// sent.
constexpr std::size_t buffer_size = 8192;

// bytes[start, end) is read but not yet sent; start == end means the buffer is empty and may be
// refilled from offset 0.
struct Direction {
  char bytes[buffer_size];
  std::size_t start = 0, end = 0;
  bool ended = false;  // end of stream read and passed on
};

// fds[0] is the client, fds[1] the target; direction d reads fds[d] and writes fds[1 - d].
struct Connection {
  int fds[2];
  Direction directions[2];
  // Set on close so that later events for this connection in the same batch are skipped rather
  // than touching closed fds.
  bool closed = false;
};

// False on end of stream or error, after possibly consuming part of the bytes; the handshake then
// gives up on the client.
bool read_exactly(int fd, void* data, std::size_t size) {
  for (char* p = static_cast<char*>(data); size > 0;) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
bool write_all(int fd, const char* p, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The whole handshake, blocking: the benchmark's clients send each step at once. The target fd
// or -1.
int handshake(int client, std::uint16_t target_port) {
  // Large enough for every step: the greeting's 2 bytes plus up to 255 method bytes, and at offset
  // 5 up to 255 name bytes plus 2 port bytes.
  unsigned char head[262];
  // Reads version and method count, then that many method bytes; their values are not examined.
  if (!read_exactly(client, head, 2) || !read_exactly(client, head + 2, head[1])) return -1;
  if (!write_all(client, "\x05\x00", 2) || !read_exactly(client, head, 4)) return -1;
  // Address kind 0x01 is followed by 4 address bytes and 2 port bytes, 0x04 by 16 and 2; any other
  // kind gives 0 for now.
  std::size_t rest = head[3] == 0x01 ? 4 + 2 : head[3] == 0x04 ? 16 + 2 : 0;
  // Kind 0x03 has a length byte at offset 4, so a 9-byte name gives rest = 11.
  if (head[3] == 0x03 && read_exactly(client, head + 4, 1)) rest = head[4] + 2u;
  // An unknown kind or a short read refuses the client; the address and port read here are never
  // used.
  if (rest == 0 || !read_exactly(client, head + 5, rest)) return -1;
  const int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(target_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(target, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      !write_all(client, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10)) {
    close(target);
    return -1;
  }
  return target;
}

// Moves what can move in direction `d` without blocking; false on an error.
bool pump(Connection& c, int d) {
  Direction& dir = c.directions[d];
  const int from = c.fds[d], to = c.fds[1 - d];
  // Edge-triggered epoll reports a socket again only after it has blocked, so this loops until a
  // read or send would block, the stream ends or an error occurs.
  while (!dir.ended) {
    if (dir.start == dir.end) {
      const ssize_t n = read(from, dir.bytes, buffer_size);
      // Would-block is success: the next edge resumes here, with any unsent bytes still kept in
      // the buffer.
      if (n < 0) return errno == EAGAIN;
      if (n == 0) {
        dir.ended = true;
        // End of stream from one side is passed on by half-closing the other, leaving the opposite
        // direction open.
        shutdown(to, SHUT_WR);
        return true;
      }
      dir.start = 0;
      dir.end = static_cast<std::size_t>(n);
    }
    const ssize_t n = send(to, dir.bytes + dir.start, dir.end - dir.start, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN;
    // A short send only advances start; the next pass sends the rest before anything new is read.
    dir.start += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void run_minimal_relay(int listener, std::uint16_t target_port) {
  // Non-blocking so the accept loop below stops once the queue is empty instead of waiting.
  fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
  const int poll = epoll_create1(EPOLL_CLOEXEC);
  // A null pointer marks the listener; connections are never null, so the check below tells them
  // apart.
  epoll_event listening{EPOLLIN, {.ptr = nullptr}};
  epoll_ctl(poll, EPOLL_CTL_ADD, listener, &listening);
  std::vector<Connection*> finished;
  epoll_event events[256];
  for (;;) {
    const int ready = epoll_wait(poll, events, 256, -1);
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.ptr == nullptr) {
        // Accepts until accept4 fails, normally with would-block, and runs each client's handshake
        // in turn, stalling the loop meanwhile.
        for (int client; (client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          const int target = handshake(client, target_port);
          if (target < 0) {
            close(client);
            continue;
          }
          auto* c = new Connection{{client, target}, {}, false};
          for (int side = 0; side < 2; ++side) {
            // Made non-blocking only after the blocking handshake.
            fcntl(c->fds[side], F_SETFL, O_NONBLOCK);
            // The side rides in the pointer's low bit.
            epoll_event e{EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET,
                          {.u64 = reinterpret_cast<std::uintptr_t>(c) | std::uintptr_t(side)}};
            epoll_ctl(poll, EPOLL_CTL_ADD, c->fds[side], &e);
          }
        }
        continue;
      }
      const std::uintptr_t tagged = events[i].data.u64;
      auto* c = reinterpret_cast<Connection*>(tagged & ~std::uintptr_t(1));
      const int side = static_cast<int>(tagged & 1);
      if (c->closed) continue;
      const std::uint32_t what = events[i].events;
      // Readable: the direction out of this side; writable: the one into it.
      bool ok = true;
      if (what & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) ok = pump(*c, side);
      if (ok && (what & (EPOLLOUT | EPOLLERR | EPOLLHUP))) ok = pump(*c, 1 - side);
      // Both directions ended means both streams closed cleanly; a failed pump closes at once.
      if (!ok || (c->directions[0].ended && c->directions[1].ended)) {
        close(c->fds[0]);
        close(c->fds[1]);
        c->closed = true;
        finished.push_back(c);
      }
    }
    // Freed after the batch: a later event of it may still be in `events`.
    for (Connection* c : finished) delete c;
    finished.clear();
  }
}

}  // namespace relay_bench
