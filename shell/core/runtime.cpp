#include "shell/core/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace shell {

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(context_)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) t.join();
}

Runtime& Runtime::global() {
  // Deliberately never destroyed: detached tasks may run until the process exits.
  static Runtime* runtime = new Runtime(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  return *runtime;
}

void spawn_command(asio::awaitable<void> task) {
  asio::co_spawn(Runtime::global().executor(), std::move(task), [](std::exception_ptr e) {
    if (e) std::terminate();
  });
}

}  // namespace shell
