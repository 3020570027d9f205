/*
 * Runs a TLS HTTP/1.1 server on loopback for tests. The constructor loads the certificate and key,
 * opens the listener and starts an acceptor thread. Each accepted connection gets its own worker
 * thread, which does the handshake and then loops: it parses a request, records it, asks the
 * handler for a response and writes it. `mutex_` guards the recorded requests, the completed
 * count, the release flag, the open descriptors and the worker list. `changed_` wakes both test
 * threads waiting for requests and workers held until `release`.
 */
#include "tests/http/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/support/loopback_listener.hpp"

namespace http_test {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "https test server: %s\n", what);
  std::abort();
}

// Writes in steps of at most 65536 bytes because `SSL_write` takes an `int` length, and moves past
// whatever each call accepted. Returns false on the first failed write, including one caused by
// the peer closing.
bool ssl_write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n =
        SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 16)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Returns the value of the first header whose name matches regardless of case, so "content-length"
// finds "Content-Length".
std::string Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  return {};
}

HttpsTestServer::HttpsTestServer(const std::filesystem::path& cert_file,
                                 const std::filesystem::path& key_file, Handler handler)
    : handler_(std::move(handler)) {
  // A client that hangs up mid-response must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    die("cannot load the certificate");

  // Sets up the listener before the acceptor thread starts, because `accept_loop` reads
  // `listener_`.
  const auto listener = test_support::listen_on_loopback(64);
  if (listener.fd < 0) die("cannot listen");
  listener_ = listener.fd;
  port_ = listener.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsTestServer::~HttpsTestServer() {
  // Shutting down the listener makes the blocked `accept4` fail, so the acceptor sees `stopping_`
  // and returns. It is joined before `workers_` is walked, because it is the only thread that adds
  // workers.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  {
    std::lock_guard lock(mutex_);
    // Sets `released_` so that held workers go on, and shuts down open connections so that blocked
    // TLS reads and writes fail and each worker returns.
    released_ = true;
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  for (auto& t : workers_) t.join();
  SSL_CTX_free(ctx_);
}

std::string HttpsTestServer::origin(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_);
}

std::vector<Request> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpsTestServer::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Returns false if 30 seconds pass without `count` requests arriving.
  return changed_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return requests_.size() >= count; });
}

std::size_t HttpsTestServer::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void HttpsTestServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void HttpsTestServer::accept_loop() {
  while (!stopping_) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    const int one = 1;
    // Turns off Nagle, so a head written before a hold reaches the client at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Records the descriptor under the lock, so the destructor's shutdown pass sees every live
    // connection.
    std::lock_guard lock(mutex_);
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsTestServer::wait_for_release() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return released_; });
}

void HttpsTestServer::serve_requests(SSL* ssl) {
  // Persists across keep-alive requests, so bytes that arrive after one request's body are parsed
  // as the next one.
  std::string buffer;
  char chunk[16384];
  auto fill = [&]() {
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return;
    Request request;
    std::string_view head(buffer.data(), end);
    // If the head has no CRLF, the whole head is the request line.
    const auto line_end = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    // For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, so the target is substr(4, 2), which gives
    // "/a".
    const auto sp2 = line.find(' ', sp1 + 1);
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    for (std::size_t pos = line_end + 2; pos < head.size();) {
      const auto next = std::min(head.find("\r\n", pos), head.size());
      const std::string_view field = head.substr(pos, next - pos);
      const auto colon = field.find(':');
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
      // Skips the CRLF. The loop ends once pos reaches the end of the head.
      pos = next + 2;
    }
    buffer.erase(0, end + 4);
    // When the header is absent, `header` returns "" and `strtoul` gives 0, so no body is read.
    const std::size_t length = std::strtoul(request.header("content-length").c_str(), nullptr, 10);
    while (buffer.size() < length)
      if (!fill()) return;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so `wait_for_requests` can see a request whose response
      // is still held.
      requests_.push_back(request);
    }
    changed_.notify_all();

    const Response response = handler_(request);
    if (response.hold_head) wait_for_release();
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
    // Always announces the full body length, even for HEAD, where no body is sent.
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
    const std::string_view body = request.method == "HEAD" ? std::string_view() : response.body;
    // The default npos clamps to the body size, so nothing is held. With a 10-byte body and
    // hold_after 4, the head and 4 bytes are sent, the worker waits for release, then sends the
    // last 6 bytes.
    const std::size_t first = std::min(response.hold_after, body.size());
    if (!ssl_write_all(ssl, out) || !ssl_write_all(ssl, body.substr(0, first))) return;
    if (first < body.size()) {
      wait_for_release();
      if (!ssl_write_all(ssl, body.substr(first))) return;
    }
    std::lock_guard lock(mutex_);
    // Counts only responses written all the way to the end.
    ++completed_;
  }
}

void HttpsTestServer::serve(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    serve_requests(ssl);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  std::lock_guard lock(mutex_);
  // The descriptor is closed by whoever removes it, so a shutdown never hits a reused number.
  if (auto it = std::find(connections_.begin(), connections_.end(), fd); it != connections_.end()) {
    connections_.erase(it);
    close(fd);
  }
}

}  // namespace http_test
