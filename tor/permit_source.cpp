/*
 * Hands out one permit through a mutex-guarded flag and a FIFO queue of one-slot channels. acquire
 * takes a free permit at once or queues a channel and suspends on it. release passes the permit to
 * the front waiter or marks it free. close answers each queued waiter with false and fails later
 * acquires.
 */
#include "tor/permit_source.hpp"

#include "tor/as_result.hpp"

namespace tor {

asio::awaitable<bool> PermitSource::acquire() {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Grant> grant;
  {
    std::lock_guard lock(mutex_);
    // Counted before the closed check, so refused calls count too.
    ++requests_;
    if (closed_) co_return false;
    if (available_) {
      available_ = false;
      co_return true;
    }
    // Room for one answer, so that it can be sent before this call starts waiting.
    grant = std::make_shared<Grant>(executor, 1);
    queue_.push_back(grant);
  }
  auto [ec, granted] = co_await grant->async_receive(as_result);
  co_return !ec && granted;
}

void PermitSource::release() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (queue_.empty()) {
    available_ = true;
    return;
  }
  queue_.front()->try_send(std::error_code{}, true);
  queue_.pop_front();
}

void PermitSource::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& grant : queue_) grant->try_send(std::error_code{}, false);
  queue_.clear();
}

std::size_t PermitSource::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::uint64_t PermitSource::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tor
