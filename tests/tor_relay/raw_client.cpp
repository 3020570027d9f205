/*
 * Byte-string helpers for building and printing test data, and a blocking loopback TCP client.
 * send loops until every byte is out. Each read first polls with a 15-second guard, so read stops
 * short only on end, error or timeout, and read_to_end reports which of these stopped it.
 * connect_request assembles a domain-name CONNECT request.
 */
#include "tests/tor_relay/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tor_test {
namespace {

constexpr int guard_ms = 15000;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
}

}  // namespace

// Each step skips one space or parses the next two characters as one byte, so "05 FF" yields 0x05,
// 0xFF.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string to_hex(const Bytes& bytes) {
  std::string out;
  char cell[4];
  for (auto b : bytes) {
    // The four-byte cell fits two hex digits, a space and the terminator.
    std::snprintf(cell, sizeof cell, "%02X ", b);
    out += cell;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

const char* to_string(End end) {
  switch (end) {
    case End::eof:
      return "eof";
    case End::reset:
      return "reset";
    case End::still_open:
      return "still open";
  }
  return "?";
}

RawClient::RawClient() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::connect(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
}

void RawClient::send(const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE, so fail can
    // throw.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("send");
    sent += static_cast<std::size_t>(n);
  }
}

void RawClient::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

bool RawClient::readable_within(int wait_ms) {
  pollfd p{fd_, POLLIN, 0};
  // Hang-up and error also count, because poll reports them as readiness; a timeout gives false.
  return ::poll(&p, 1, wait_ms) > 0;
}

Bytes RawClient::read(std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  while (got < n && readable_within(guard_ms)) {
    const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero is end of stream and negative is an error; either way the bytes read so far are kept.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

Bytes RawClient::read_to_end(End& end) {
  Bytes out;
  std::uint8_t chunk[4096];
  for (;;) {
    if (!readable_within(guard_ms)) {
      end = End::still_open;
      return out;
    }
    const ssize_t r = ::recv(fd_, chunk, sizeof chunk, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      end = End::eof;
      return out;
    }
    if (r < 0) {
      // Only ECONNRESET counts as a reset; any other error is reported as still_open.
      end = errno == ECONNRESET ? End::reset : End::still_open;
      return out;
    }
    out.insert(out.end(), chunk, chunk + r);
  }
}

Bytes connect_request(std::string_view host, std::uint16_t port) {
  Bytes out{0x05, 0x01, 0x00, 0x03, static_cast<std::uint8_t>(host.size())};
  for (char c : host) out.push_back(static_cast<std::uint8_t>(c));
  // Port in network byte order: 443 becomes 0x01, 0xBB.
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port & 0xFF));
  return out;
}

}  // namespace tor_test
