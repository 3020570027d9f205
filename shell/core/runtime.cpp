#include "shell/core/runtime.hpp"

#include <algorithm>
#include <exception>

namespace shell {
namespace {

// Marks a context as one of a runtime's and leads back to the runtime.
class RuntimeMember : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit RuntimeMember(asio::execution_context& context) : service(context) {}
  void shutdown() override {}
  Runtime* runtime = nullptr;  // set before the context's thread starts
};

asio::execution_context::id RuntimeMember::id;

asio::io_context* io_context_of(const asio::any_io_executor& executor) {
  const auto* target = executor.target<asio::io_context::executor_type>();
  return target ? &target->context() : nullptr;
}

Runtime* runtime_of(const asio::any_io_executor& executor) {
  asio::io_context* context = io_context_of(executor);
  if (!context || !asio::has_service<RuntimeMember>(*context)) return nullptr;
  return asio::use_service<RuntimeMember>(*context).runtime;
}

}  // namespace

struct Runtime::Worker {
  // Shut down apart from being destroyed: see ~Runtime.
  struct Context : asio::io_context {
    using io_context::io_context;
    using io_context::shutdown;
  };
  // Hint 1: one thread runs it, so work it posts to itself skips the shared queue's lock.
  // Other threads may still post to it and use its I/O objects.
  Context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread;
};

Runtime::Runtime(unsigned threads) {
  workers_.reserve(std::max(threads, 1u));
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    auto worker = std::make_unique<Worker>();
    asio::use_service<RuntimeMember>(worker->context).runtime = this;
    // A context makes its reactor (an epoll, an eventfd, a timerfd) for its first timer or
    // socket, and throws when that fails: made now, a context first used while the process is
    // out of descriptors fails that one socket instead of ending the process.
    { asio::steady_timer reactor_now(worker->context); }
    workers_.push_back(std::move(worker));
  }
  // Only once every context exists: a task may ask for the next one at once.
  for (auto& worker : workers_) {
    worker->thread = std::thread([context = &worker->context] { context->run(); });
  }
}

Runtime::~Runtime() {
  for (auto& worker : workers_) {
    worker->work.reset();
    worker->context.stop();
  }
  for (auto& worker : workers_) worker->thread.join();
  // A task's frame may hold I/O objects of other contexts (a far end, a listener): every
  // context drops its pending work before the first one is destroyed.
  for (auto& worker : workers_) worker->context.shutdown();
}

asio::any_io_executor Runtime::executor() {
  const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
  return workers_[i]->context.get_executor();
}

Runtime& Runtime::global() {
  // Deliberately never destroyed: detached tasks may run until the process exits.
  static Runtime* runtime = new Runtime(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  return *runtime;
}

asio::any_io_executor next_executor(const asio::any_io_executor& executor) {
  Runtime* runtime = runtime_of(executor);
  return runtime ? runtime->executor() : executor;
}

bool runs_on_one_thread(const asio::any_io_executor& executor) {
  return runtime_of(executor) != nullptr;
}

void spawn_command(asio::awaitable<void> task) {
  asio::co_spawn(Runtime::global().executor(), std::move(task), [](std::exception_ptr e) {
    if (e) std::terminate();
  });
}

}  // namespace shell
