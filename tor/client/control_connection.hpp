#pragma once
// One control connection to tor: commands answered in order, asynchronous events (650)
// queued as they arrive in between.

#include <asio.hpp>
#include <deque>
#include <expected>
#include <string>

#include "tor/client/control_reply.hpp"
#include "tor/tor_client.hpp"

namespace tor::client {

class ControlConnection {
 public:
  explicit ControlConnection(TorStream::Socket socket) : socket_(std::move(socket)) {}

  // Sends one command line (without CRLF) and waits for its reply.
  asio::awaitable<std::expected<ControlReply, std::string>> command(std::string line);
  // The next asynchronous event, queued or read.
  asio::awaitable<std::expected<ControlReply, std::string>> next_event();

  // True once reading or writing failed: tor closed the connection or is gone.
  bool lost() const { return lost_; }
  TorStream::Socket& socket() { return socket_; }

 private:
  asio::awaitable<std::expected<ControlReply, std::string>> read_reply();

  static constexpr std::size_t kMaxBuffered = 1 << 20;

  TorStream::Socket socket_;
  std::string buffer_;
  ControlReplyParser parser_;
  std::deque<ControlReply> events_;
  bool lost_ = false;
};

}  // namespace tor::client
