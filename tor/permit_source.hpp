#pragma once
// A source of one permit, served first come first served, that can be closed for good.

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace tor {

class PermitSource {
 public:
  PermitSource() = default;
  PermitSource(const PermitSource&) = delete;
  PermitSource& operator=(const PermitSource&) = delete;

  // Waits until the permit is granted (true) or the source is closed (false). Waiters are
  // served in the order in which they asked.
  asio::awaitable<bool> acquire();
  // Gives the permit back: the longest waiter receives it, if any.
  void release();
  // Refuses every waiting and every later request. The permit is not returned.
  void close();

  // For tests: calls waiting now, and requests made so far.
  std::size_t waiting() const;
  std::uint64_t requests() const;

 private:
  using Grant = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

  mutable std::mutex mutex_;
  bool available_ = true;
  bool closed_ = false;
  std::deque<std::shared_ptr<Grant>> queue_;
  std::uint64_t requests_ = 0;
};

}  // namespace tor
