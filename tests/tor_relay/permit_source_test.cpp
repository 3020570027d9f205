// The one permit of the port cell: first come first served, handed on one at a time, and
// closed for good.

#include "tor/permit_source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "shell/core/runtime.hpp"
#include "tests/support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eventually;

// Runs acquire() in a detached coroutine on the runtime and hands back its result through a shared
// promise: true when the permit is granted, false when refused. The source is captured by
// reference, so it must outlive the coroutine.
std::future<bool> ask(shell::Runtime& runtime, tor::PermitSource& source) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  asio::co_spawn(
      runtime.executor(),
      [&source, answer]() -> asio::awaitable<void> {
        answer->set_value(co_await source.acquire());
      },
      asio::detached);
  return future;
}

bool ready(std::future<bool>& f) { return f.wait_for(0s) == std::future_status::ready; }

TEST(PermitSource, ServesWaitersInOrderOneAtATime) {
  shell::Runtime runtime(3);
  tor::PermitSource source;
  auto holder = ask(runtime, source);
  ASSERT_TRUE(holder.get());

  auto first = ask(runtime, source);
  // Each waiter is polled for because ask only joins the queue once its coroutine runs on a
  // runtime thread; waiting for each one keeps the queue order first, second, third.
  ASSERT_TRUE(eventually([&] { return source.waiting() == 1; }));
  auto second = ask(runtime, source);
  ASSERT_TRUE(eventually([&] { return source.waiting() == 2; }));
  auto third = ask(runtime, source);
  ASSERT_TRUE(eventually([&] { return source.waiting() == 3; }));

  source.release();  // only the longest waiter is woken
  ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(source.waiting(), 2u);
  EXPECT_FALSE(ready(second));

  source.release();
  ASSERT_EQ(second.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(ready(third));

  source.close();  // refuses the waiting call and every later one
  ASSERT_EQ(third.wait_for(15s), std::future_status::ready);
  EXPECT_FALSE(third.get());
  auto late = ask(runtime, source);
  EXPECT_FALSE(late.get());
  // Five acquire calls in all, counting the two refused ones.
  EXPECT_EQ(source.requests(), 5u);
}

TEST(PermitSource, ReleasedWithoutWaitersIsFreeAgain) {
  shell::Runtime runtime(2);
  tor::PermitSource source;
  EXPECT_TRUE(ask(runtime, source).get());
  // With nobody waiting, release frees the permit instead of handing it on, so the next ask
  // succeeds at once.
  source.release();
  EXPECT_TRUE(ask(runtime, source).get());
  EXPECT_EQ(source.waiting(), 0u);
}

}  // namespace
