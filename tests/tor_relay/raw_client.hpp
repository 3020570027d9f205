#pragma once
// A plain blocking TCP client on 127.0.0.1 for checking the relay's exact bytes. Every wait is
// bounded by a generous guard so that a fault fails the test instead of hanging it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tor_test {

using Bytes = std::vector<std::uint8_t>;

// "05 01 00" -> {0x05, 0x01, 0x00}
Bytes hex(std::string_view text);
Bytes text_bytes(std::string_view text);
Bytes operator+(Bytes a, const Bytes& b);
std::string to_hex(const Bytes& bytes);

// How the peer ended the connection as seen by the reader.
enum class End { eof, reset, still_open };
const char* to_string(End end);

class RawClient {
 public:
  // Creates the socket only; connect() follows.
  RawClient();
  explicit RawClient(std::uint16_t port) : RawClient() { connect(port); }
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void connect(std::uint16_t port);
  void send(const Bytes& bytes);
  void shutdown_send();

  // Up to n bytes: fewer only if the connection ended or the guard ran out.
  Bytes read(std::size_t n);
  // Everything until the connection ends; `end` tells how it ended.
  Bytes read_to_end(End& end);
  // True when a byte or the end arrives within `wait_ms`.
  bool readable_within(int wait_ms);

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The SOCKS5 request bytes for CONNECT to a domain name.
Bytes connect_request(std::string_view host, std::uint16_t port);

}  // namespace tor_test
