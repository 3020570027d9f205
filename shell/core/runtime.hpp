#pragma once
// The shell's multi-thread asynchronous runtime: a pool of single-threaded Asio io_contexts, one
// thread each. Command tasks, the Tor gateway and HTTP work run here, never on the GTK main
// thread. A task stays on the context it was started on, so whatever it owns (sockets, timers,
// the tasks it starts on its own executor) runs on one thread without hand-offs; work is spread
// by starting tasks on the contexts in turn.

#include <asio.hpp>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace shell {

class Runtime {
 public:
  explicit Runtime(unsigned threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of the next context in turn, for a new task or I/O object. Each context is run
  // by one thread; different calls may give different contexts, which run in parallel.
  asio::any_io_executor executor();

  // The process-wide runtime, started on first use and never stopped: its tasks end with the
  // process.
  static Runtime& global();

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
};

// For work that should run beside the task holding `executor`, such as a new connection: the
// executor of the next context of the same runtime, or `executor` itself when it does not
// belong to one.
asio::any_io_executor next_executor(const asio::any_io_executor& executor);

// True when `executor` is one of a runtime's contexts, whose handlers all run on its one
// thread: state shared only by tasks there needs no strand.
bool runs_on_one_thread(const asio::any_io_executor& executor);

// Runs a command's task detached on the global runtime. A task must not let an exception
// escape; one that does ends the process.
void spawn_command(asio::awaitable<void> task);

}  // namespace shell
