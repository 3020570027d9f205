#pragma once
// The shell's multi-thread asynchronous runtime: an Asio io_context run by a pool of threads.
// Command tasks, the Tor gateway and HTTP work run here, never on the GTK main thread.

#include <thread>
#include <vector>

#include <asio.hpp>

namespace shell {

class Runtime {
 public:
  explicit Runtime(unsigned threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }

  // The process-wide runtime, started on first use and never stopped: its tasks end with the
  // process.
  static Runtime& global();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Runs a command's task detached on the global runtime. A task must not let an exception
// escape; one that does ends the process.
void spawn_command(asio::awaitable<void> task);

}  // namespace shell
