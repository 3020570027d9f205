#pragma once
// The tor daemon as our child: started on a torrc of ours (never /etc/tor/torrc), its output
// kept for explaining a failure, stopped and reaped when dropped.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tor/client/child_process.hpp"
#include "tor/client/tor_output.hpp"

namespace tor::client {

class TorProcess {
 public:
  // Runs `tor -f torrc --defaults-torrc defaults`.
  static std::expected<std::unique_ptr<TorProcess>, std::string> start(
      const std::filesystem::path& torrc, const std::filesystem::path& defaults);
  TorProcess(const TorProcess&) = delete;
  TorProcess& operator=(const TorProcess&) = delete;
  // finish() unless done already. Blocks: owners hand their tor to retire() (reaper.hpp).
  ~TorProcess();

  // Waits for tor to go (it does once its owning control connection is closed), signals it
  // if it does not, and reaps it.
  void finish();

  bool exited() { return child_->try_wait().has_value(); }
  std::optional<int> wait_for(std::chrono::milliseconds timeout) {
    return child_->wait_for(timeout);
  }
  // Once tor has ended: why, in its own words when it said any ("tor exited (exit status 1):
  // ...").
  std::string exit_explanation();
  void signal(int sig) { child_->signal(sig); }
  pid_t pid() const { return child_->pid(); }
  // Readable once tor has ended; -1 where the kernel has no pidfds.
  int pidfd() const { return child_->pidfd(); }
  // Up to `count` of the last lines tor printed, once it has ended.
  std::vector<std::string> last_lines(std::size_t count);

 private:
  TorProcess(std::unique_ptr<TorOutput> output, std::unique_ptr<ChildProcess> child)
      : output_(std::move(output)), child_(std::move(child)) {}

  std::unique_ptr<TorOutput> output_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace tor::client
