/*
 * Runs a small HTTP server on a loopback port in a background thread. The constructor opens the
 * listener and starts serve, which takes one connection at a time, records the request target
 * under the mutex and answers with the fixed page. wait_for_request polls those targets from the
 * test's thread. The destructor shuts the listener down so that accept fails and serve returns,
 * joins the thread and only then closes the socket.
 */
#include "tests/gui/loopback_page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/loopback_listener.hpp"

namespace gui_test {

LoopbackPageServer::LoopbackPageServer(std::string page_html) : page_(std::move(page_html)) {
  const auto listener = test_support::listen_on_loopback(16);
  if (listener.fd < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  listener_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this] { serve(); });
}

LoopbackPageServer::~LoopbackPageServer() {
  // Shutting the socket down wakes the blocked accept4 with an error, which ends serve; joining
  // before close keeps the thread from touching a closed descriptor number.
  shutdown(listener_, SHUT_RDWR);
  thread_.join();
  close(listener_);
}

std::string LoopbackPageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackPageServer::serve() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // shut down
    // A two-second receive timeout stops a client that never ends its headers from holding the
    // single serving loop.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[4096];
    // Only the headers are read; any body is ignored, and a read error or timeout ends the loop
    // with what arrived.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // The target lies between the first two spaces: "GET /result?x=1 HTTP/1.1" gives
    // "/result?x=1". A request without two spaces records nothing but still gets the page.
    const auto sp1 = request.find(' ');
    const auto sp2 = request.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      std::lock_guard lock(mutex_);
      targets_.push_back(request.substr(sp1 + 1, sp2 - sp1 - 1));
    }
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(page_.size()) + "\r\n\r\n" + page_;
    // With MSG_NOSIGNAL a client that has already gone makes send fail instead of raising SIGPIPE
    // in the test process.
    send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    close(fd);
  }
}

std::optional<std::string> LoopbackPageServer::wait_for_request(const std::string& prefix,
                                                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      // Targets are never removed, so this finds the earliest match in arrival order, and repeated
      // calls return the same one.
      for (const auto& t : targets_)
        if (t.starts_with(prefix)) return t;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string percent_decoded(const std::string& target) {
  std::string out;
  for (std::size_t i = 0; i < target.size(); ++i) {
    // Two characters must follow the "%": "a%20b" becomes "a b", while a trailing "%2" is copied
    // as it stands.
    if (target[i] == '%' && i + 2 < target.size()) {
      out += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += target[i];
    }
  }
  return out;
}

}  // namespace gui_test
