#pragma once
// A child process that is always reaped: spawned without inheriting any descriptor beyond the
// three standard ones, watched through a pidfd, killed and waited for when dropped.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tor/client/unique_fd.hpp"

namespace tor::client {

struct SpawnOptions {
  // Descriptors that become the child's standard streams; -1 means /dev/null.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

class ChildProcess {
 public:
  // Starts `argv[0]` (looked up in PATH when it has no slash). The error is a display text.
  static std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(
      const std::vector<std::string>& argv, const SpawnOptions& options = {});

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs, then reaps it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }

  // The wait status once the child has ended (reaping it), without blocking.
  std::optional<int> try_wait();
  // Waits up to `timeout` for the child to end.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();
  // Sends a signal unless the child has been reaped already.
  void signal(int sig);
  // SIGTERM, then SIGKILL if it still runs after `grace`; returns the wait status.
  int stop(std::chrono::milliseconds grace);

 private:
  ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  std::optional<int> reap(bool block);

  pid_t pid_;
  UniqueFd pidfd_;  // empty on kernels without pidfd_open: waits poll instead
  std::mutex mutex_;
  std::optional<int> status_;
};

// "exit status N" or "signal N", for messages about an ended child.
std::string describe_wait_status(int status);

}  // namespace tor::client
