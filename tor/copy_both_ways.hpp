#pragma once
// The relay between a client connection and a Tor stream: one 8192-byte ring buffer per
// direction, reading on while a write waits, flushing when the source goes idle, half-closing
// on end of stream, and ending both directions at the first error.
//
// Each direction moves bytes with reads and writes that do not block for as long as either
// makes progress, and waits only when neither can: a direction that streams costs two system
// calls per buffer and no hand-off between threads.

#include <array>
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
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

// One direction's bytes read from the source and not yet written to the destination.
class Ring {
 public:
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
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == bytes_.size(); }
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

 private:
  std::array<std::byte, relay_buffer_size> bytes_{};
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  std::uint64_t moved_ = 0;
};

template <class Stream>
asio::awaitable<std::error_code> wait_until(Stream& stream, asio::socket_base::wait_type what) {
  auto [ec] = co_await stream.async_wait(what, as_result);
  co_return ec;
}

template <ByteStream Client, ByteStream Tor>
class Relay {
 public:
  Relay(Client& client, Tor& tor) : client_(client), tor_(tor) {}

  // Owned by its own task: no caller's frame has to stay around while it runs.
  static asio::awaitable<std::expected<RelayCounts, std::error_code>> run(
      std::unique_ptr<Relay> owned) {
    Relay& self = *owned;
    std::error_code ec;
    self.client_.non_blocking(true, ec);
    if (!ec) self.tor_.non_blocking(true, ec);
    if (ec) {
      self.fail(ec);
    } else {
      // Tor to client as a task of its own on this executor, client to Tor here: a fraction of
      // a parallel group's memory. That task uses this relay and both streams, so nothing leaves
      // here before it has ended. Only allocation can throw; it fails the relay.
      const auto executor = co_await asio::this_coro::executor;
      bool tor_to_client_done = false;
      asio::steady_timer joined(executor, asio::steady_timer::time_point::max());
      asio::co_spawn(executor, self.pump(self.tor_, self.client_, self.to_client_),
                     [&](std::exception_ptr error) {
                       if (error) self.fail(std::make_error_code(std::errc::not_enough_memory));
                       tor_to_client_done = true;
                       joined.cancel();
                     });
      try {
        co_await self.pump(self.client_, self.tor_, self.to_tor_);
      } catch (...) {
        self.fail(std::make_error_code(std::errc::not_enough_memory));
      }
      try {
        while (!tor_to_client_done) co_await joined.async_wait(as_result);
      } catch (...) {
        std::terminate();  // leaving would free the streams under the other direction
      }
    }
    if (self.failed_) co_return std::unexpected(self.first_error_);
    co_return RelayCounts{self.to_tor_.moved(), self.to_client_.moved()};
  }

 private:
  // One direction, from running through shutting down to done.
  template <class Source, class Destination>
  asio::awaitable<void> pump(Source& source, Destination& destination, Ring& ring) {
    using namespace asio::experimental::awaitable_operators;
    using asio::socket_base;
    while (!failed_) {
      bool moved = false;
      if (!ring.source_ended && !ring.full()) {
        const auto room = ring.room();
        std::error_code ec;
        const std::size_t n = source.read_some(asio::buffer(room.data(), room.size()), ec);
        if (ec == asio::error::eof) {
          ring.source_ended = true;
          moved = true;
        } else if (ec && ec != asio::error::would_block) {
          co_return fail(ec);
        } else if (!ec) {
          ring.filled(n);
          moved = true;
        }
      }
      if (!ring.empty()) {
        const auto pending = ring.unwritten();
        std::error_code ec;
        const std::size_t n =
            destination.write_some(asio::buffer(pending.data(), pending.size()), ec);
        if (!ec && n == 0) ec = std::make_error_code(std::errc::io_error);  // wrote nothing
        if (ec && ec != asio::error::would_block) co_return fail(ec);
        if (!ec) {
          ring.drained(n);
          ring.needs_flush = true;
          moved = true;
        }
      }
      if (moved) continue;

      // Nothing could move: the source has nothing now and/or the destination takes nothing.
      std::error_code ec;
      if (ring.empty() && ring.source_ended) {
        ec = co_await flush_stream(destination);
        if (!ec) ec = shutdown_send(destination);
        if (ec && !failed_) fail(ec);
        co_return;
      } else if (ring.empty() && ring.needs_flush) {
        // Idle source, everything written: send on whatever the destination holds back.
        ring.needs_flush = false;
        ec = co_await flush_stream(destination);
      } else if (ring.empty()) {
        ec = std::get<0>(co_await source.async_wait(socket_base::wait_read, as_result));
      } else if (ring.source_ended || ring.full()) {
        ec = std::get<0>(co_await destination.async_wait(socket_base::wait_write, as_result));
      } else {
        // A write waits, and reading goes on into the free room meanwhile.
        const auto woken = co_await (wait_until(source, socket_base::wait_read) ||
                                     wait_until(destination, socket_base::wait_write));
        ec = std::visit([](std::error_code e) { return e; }, woken);
      }
      if (failed_) co_return;
      if (ec) co_return fail(ec);
    }
  }

  void fail(std::error_code ec) {
    if (failed_) return;
    failed_ = true;
    first_error_ = ec;
    close_stream(client_);
    close_stream(tor_);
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
// both streams at once. Runs on a strand (or a single-threaded executor): the two directions
// share state without locks.
template <ByteStream Client, ByteStream Tor>
asio::awaitable<std::expected<RelayCounts, std::error_code>> copy_both_ways(Client& client,
                                                                            Tor& tor) {
  // The buffers are allocated here, when the relay starts, and live as long as it runs.
  using Relay = relay_detail::Relay<Client, Tor>;
  return Relay::run(std::make_unique<Relay>(client, tor));
}

}  // namespace tor
