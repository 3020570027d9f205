#pragma once
// A Tor stream: a connected stream socket (TCP or unix) whose peer carries the bytes over Tor,
// as a ByteStream for the relay.
//
// tor's streams have no half-close: tor ends the whole stream when its SOCKS client's input
// ends, and its own end of the socket means that nothing written afterwards arrives anywhere.
// So the stream over tor's SOCKS port keeps its socket open after the sending side was shut
// down, and takes tor's end for the end of both directions.

#include <asio.hpp>
#include <cstddef>
#include <system_error>

namespace tor {

class TorStream {
 public:
  using Socket = asio::generic::stream_protocol::socket;

  // How the far end takes the end of our sending side.
  enum class Ends {
    // tor's way. The shut-down only stops writing, the socket stays open until the far end
    // ends the stream, and from the far end's end of stream (or reset) on, what is written is
    // dropped: nobody reads it any more.
    together,
    // A plain socket's: each direction ends on its own, with a half-close.
    each_on_its_own,
  };

  TorStream(Socket socket, Ends ends) : socket_(std::move(socket)), ends_(ends) {}

  // The socket itself, for what comes before the relay (a SOCKS handshake).
  Socket& socket() { return socket_; }

  void non_blocking(bool mode, std::error_code& ec) { socket_.non_blocking(mode, ec); }
  std::size_t read_some(asio::mutable_buffer buffer, std::error_code& ec);
  std::size_t write_some(asio::const_buffer buffer, std::error_code& ec);
  template <class Token>
  auto async_wait(asio::socket_base::wait_type what, Token&& token) {
    return socket_.async_wait(what, std::forward<Token>(token));
  }

  friend std::error_code shutdown_send(TorStream& stream);
  friend asio::awaitable<std::error_code> flush_stream(TorStream&) { co_return std::error_code{}; }
  friend void close_stream(TorStream& stream) {
    std::error_code ignored;
    stream.socket_.close(ignored);
  }

 private:
  Socket socket_;
  Ends ends_;
  bool send_closed_ = false;
  bool far_end_gone_ = false;
};

}  // namespace tor
