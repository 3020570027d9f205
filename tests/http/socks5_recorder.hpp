#pragma once
// A SOCKS5 server on 127.0.0.1 that records what each client asked for, then connects every
// request to one local port and relays the bytes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace http_test {

struct SocksRequest {
  std::uint8_t address_type = 0;  // 1 IPv4, 3 host name, 4 IPv6
  std::string host;               // the name, or the address in text form
  std::uint16_t port = 0;
  std::string username, password;  // when the client authenticated
};

class Socks5Recorder {
 public:
  // With `credentials`, only the username/password method is offered.
  explicit Socks5Recorder(std::uint16_t target_port,
                          std::optional<std::pair<std::string, std::string>> credentials = {});
  ~Socks5Recorder();
  Socks5Recorder(const Socks5Recorder&) = delete;
  Socks5Recorder& operator=(const Socks5Recorder&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<SocksRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  const std::uint16_t target_port_;
  const std::optional<std::pair<std::string, std::string>> credentials_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<SocksRequest> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

}  // namespace http_test
