#pragma once
// The relay between a client connection and a Tor stream: one 8192-byte ring buffer per
// direction, reading on while a write waits, flushing when the source goes idle, half-closing
// on end of stream, and ending both directions at the first error.

#include <array>
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <system_error>

#include "tor/as_result.hpp"
#include "tor/byte_stream.hpp"

namespace tor {

inline constexpr std::size_t relay_buffer_size = 8192;

struct RelayCounts {
  std::uint64_t client_to_tor = 0;
  std::uint64_t tor_to_client = 0;
};

namespace relay_detail {

// One direction: the bytes read from its source and not yet written to its destination.
class Ring {
 public:
  explicit Ring(const asio::any_io_executor& executor)
      : reader_wake_(executor), writer_wake_(executor) {}

  // The contiguous free room behind the unwritten bytes.
  std::span<std::byte> room() {
    if (size_ == 0) start_ = 0;  // keep reads as large as the buffer allows
    const std::size_t end = start_ + size_;
    if (end < bytes_.size()) return {bytes_.data() + end, bytes_.size() - end};
    return {bytes_.data() + (end - bytes_.size()), bytes_.size() - size_};
  }
  // The contiguous unwritten bytes at the front.
  std::span<const std::byte> unwritten() const {
    return {bytes_.data() + start_, std::min(size_, bytes_.size() - start_)};
  }
  void filled(std::size_t n) {
    size_ += n;
    moved_ += n;
  }
  void drained(std::size_t n) {
    start_ = (start_ + n) % bytes_.size();
    size_ -= n;
  }
  std::uint64_t moved() const { return moved_; }

  bool source_ended = false;
  bool needs_flush = false;
  // Reader and writer run on one strand and wake each other through these timers, which never
  // expire on their own: cancel() is the signal.
  asio::steady_timer reader_wake_;
  asio::steady_timer writer_wake_;

 private:
  std::array<std::byte, relay_buffer_size> bytes_{};
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  std::uint64_t moved_ = 0;
};

template <ByteStream Client, ByteStream Tor>
class Relay {
 public:
  Relay(Client& client, Tor& tor, const asio::any_io_executor& executor)
      : client_(client), tor_(tor), to_tor_(executor), to_client_(executor) {}

  asio::awaitable<std::expected<RelayCounts, std::error_code>> run() {
    using namespace asio::experimental::awaitable_operators;
    co_await ((read_side(client_, to_tor_) && write_side(tor_, to_tor_)) &&
              (read_side(tor_, to_client_) && write_side(client_, to_client_)));
    if (failed_) co_return std::unexpected(first_error_);
    co_return RelayCounts{to_tor_.moved(), to_client_.moved()};
  }

 private:
  template <class Source>
  asio::awaitable<void> read_side(Source& source, Ring& ring) {
    while (!failed_) {
      const auto room = ring.room();
      if (room.empty()) {
        ring.reader_wake_.expires_at(asio::steady_timer::time_point::max());
        co_await ring.reader_wake_.async_wait(as_result);
        continue;
      }
      auto [ec, n] =
          co_await source.async_read_some(asio::buffer(room.data(), room.size()), as_result);
      if (failed_) co_return;
      ring.filled(n);
      if (ec == asio::error::eof) ring.source_ended = true;
      ring.writer_wake_.cancel();
      if (ring.source_ended) co_return;
      if (ec) co_return fail(ec);
    }
  }

  template <class Destination>
  asio::awaitable<void> write_side(Destination& destination, Ring& ring) {
    while (!failed_) {
      if (const auto pending = ring.unwritten(); !pending.empty()) {
        auto [ec, n] = co_await destination.async_write_some(
            asio::buffer(pending.data(), pending.size()), as_result);
        if (failed_) co_return;
        if (!ec && n == 0) ec = std::make_error_code(std::errc::io_error);  // wrote nothing
        if (ec) co_return fail(ec);
        ring.drained(n);
        ring.needs_flush = true;
        ring.reader_wake_.cancel();
      } else if (ring.source_ended) {
        std::error_code ec = co_await flush_stream(destination);
        if (!ec) ec = shutdown_send(destination);
        if (ec && !failed_) fail(ec);
        co_return;
      } else if (ring.needs_flush) {
        // The source is idle and everything read has been written: send on what is held.
        ring.needs_flush = false;
        if (auto ec = co_await flush_stream(destination); ec && !failed_) co_return fail(ec);
      } else {
        ring.writer_wake_.expires_at(asio::steady_timer::time_point::max());
        co_await ring.writer_wake_.async_wait(as_result);
      }
    }
  }

  void fail(std::error_code ec) {
    if (failed_) return;
    failed_ = true;
    first_error_ = ec;
    close_stream(client_);
    close_stream(tor_);
    for (Ring* ring : {&to_tor_, &to_client_}) {
      ring->reader_wake_.cancel();
      ring->writer_wake_.cancel();
    }
  }

  Client& client_;
  Tor& tor_;
  Ring to_tor_;
  Ring to_client_;
  bool failed_ = false;
  std::error_code first_error_;
};

}  // namespace relay_detail

// Relays until both directions have ended, or fails with the first error of either, closing
// both streams at once. Must run on a strand (or a single-threaded executor): the four halves
// of the relay share state without locks.
template <ByteStream Client, ByteStream Tor>
asio::awaitable<std::expected<RelayCounts, std::error_code>> copy_both_ways(Client& client,
                                                                            Tor& tor) {
  // The buffers are allocated here, when the relay starts, and live as long as it runs.
  auto relay = std::make_unique<relay_detail::Relay<Client, Tor>>(
      client, tor, co_await asio::this_coro::executor);
  co_return co_await relay->run();
}

}  // namespace tor
