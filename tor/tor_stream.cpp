#include "tor/tor_stream.hpp"

namespace tor {

std::size_t TorStream::read_some(asio::mutable_buffer buffer, std::error_code& ec) {
  const std::size_t n = socket_.read_some(buffer, ec);
  if (ends_ != Ends::together) return n;
  // tor closing with bytes of ours unread shows as a reset, after every byte it sent.
  if (ec == asio::error::connection_reset) ec = asio::error::eof;
  if (ec == asio::error::eof) far_end_gone_ = true;
  return n;
}

std::size_t TorStream::write_some(asio::const_buffer buffer, std::error_code& ec) {
  if (send_closed_) {
    ec = asio::error::shut_down;
    return 0;
  }
  if (far_end_gone_) {
    ec = {};
    return buffer.size();
  }
  const std::size_t n = socket_.write_some(buffer, ec);
  if (ends_ == Ends::together &&
      (ec == asio::error::broken_pipe || ec == asio::error::connection_reset)) {
    // tor has ended the stream; its end of stream is still on the way to our reads.
    far_end_gone_ = true;
    ec = {};
    return buffer.size();
  }
  return n;
}

std::error_code shutdown_send(TorStream& stream) {
  stream.send_closed_ = true;
  if (stream.ends_ == TorStream::Ends::together) return {};
  std::error_code ec;
  stream.socket_.shutdown(asio::socket_base::shutdown_send, ec);
  if (ec == std::errc::not_connected) return {};
  return ec;
}

}  // namespace tor
