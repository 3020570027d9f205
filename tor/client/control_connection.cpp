/*
 * Runs tor's control protocol over one socket. command writes a line and reads replies until one
 * is not an event, parking any 6xx events met on the way in events_. next_event hands those out
 * first and reads more only when none are queued. Both rely on read_reply, which cuts the byte
 * stream into CRLF lines and feeds them to the parser until it yields a whole reply.
 */
#include "tor/client/control_connection.hpp"

#include <asio/experimental/as_tuple.hpp>

namespace tor::client {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<std::expected<ControlReply, std::string>> ControlConnection::command(
    std::string line) {
  line += "\r\n";
  auto [error, n] = co_await asio::async_write(socket_, asio::buffer(line), use_tuple);
  if (error) {
    lost_ = true;
    co_return std::unexpected("lost the control connection to tor: " + error.message());
  }
  for (;;) {
    auto reply = co_await read_reply();
    // A reply that is not an event is the answer to this command, since tor answers commands in
    // order.
    if (!reply || !reply->is_event()) co_return reply;
    events_.push_back(std::move(*reply));
  }
}

asio::awaitable<std::expected<ControlReply, std::string>> ControlConnection::next_event() {
  for (;;) {
    if (!events_.empty()) {
      auto event = std::move(events_.front());
      events_.pop_front();
      co_return event;
    }
    auto reply = co_await read_reply();
    if (!reply) co_return reply;
    // A reply without a command would be tor's mistake; only events matter here.
    if (reply->is_event()) events_.push_back(std::move(*reply));
  }
}

asio::awaitable<std::expected<ControlReply, std::string>> ControlConnection::read_reply() {
  for (;;) {
    auto [error, n] = co_await asio::async_read_until(
        socket_, asio::dynamic_buffer(buffer_, kMaxBuffered), "\r\n", use_tuple);
    if (error) {
      lost_ = true;
      co_return std::unexpected(error == asio::error::eof
                                    ? std::string("tor closed the control connection")
                                    : "lost the control connection to tor: " + error.message());
    }
    // n counts the CRLF too, so n - 2 strips it, and erasing n bytes keeps whatever arrived after
    // the line for the next round.
    auto fed = parser_.feed(std::string_view(buffer_).substr(0, n - 2));
    buffer_.erase(0, n);
    if (!fed) co_return std::unexpected(fed.error());
    if (*fed) co_return std::move(**fed);
  }
}

}  // namespace tor::client
