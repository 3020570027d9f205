#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for the HTTP extension's tests: one thread per
// connection, keep-alive, responses from a handler, every request recorded.

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace http_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // "/path?query"
  Headers headers;
  std::string body;
  std::string header(std::string_view name) const;  // first value, any letter case; "" if none
};

struct Response {
  int status = 200;
  std::string reason = "OK";
  Headers headers;
  std::string body;
  // Waits for `release` before the head, or after this many body bytes (the head announces
  // the whole length).
  bool hold_head = false;
  std::size_t hold_after = std::string::npos;
};

class HttpsTestServer {
 public:
  using Handler = std::function<Response(const Request&)>;

  HttpsTestServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
                  Handler handler);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://" + host + ":" + port
  std::string origin(std::string_view host = "localhost") const;

  std::vector<Request> requests() const;
  // Waits (a bounded while) until `count` requests have arrived.
  bool wait_for_requests(std::size_t count) const;
  // Lets held responses go on.
  void release();
  // Responses written to the end.
  std::size_t completed() const;

 private:
  void accept_loop();
  void serve(int fd);
  void serve_requests(SSL* ssl);
  void wait_for_release();

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool released_ = false;
  std::vector<Request> requests_;
  std::size_t completed_ = 0;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

}  // namespace http_test
