#include "tor/client/tor_process.hpp"

#include <unistd.h>

#include "tor/client/tor_log.hpp"

namespace tor::client {
namespace {

// Debian installs tor here; PATH is only the fallback, so that a stray "tor" earlier in PATH
// does not get our control connection.
std::string tor_program() {
  constexpr const char* kInstalled = "/usr/bin/tor";
  return ::access(kInstalled, X_OK) == 0 ? kInstalled : "tor";
}

// tor leaves within milliseconds once its owning controller hangs up, and at once on SIGTERM.
constexpr std::chrono::seconds kExitGrace(2);
constexpr std::chrono::seconds kTermGrace(5);

}  // namespace

std::expected<std::unique_ptr<TorProcess>, std::string> TorProcess::start(
    const std::filesystem::path& torrc, const std::filesystem::path& defaults) {
  auto output = TorOutput::open();
  if (!output) return std::unexpected(output.error());
  UniqueFd write_end = (*output)->take_write_end();
  SpawnOptions options;
  options.stdout_fd = write_end.get();
  options.stderr_fd = write_end.get();
  auto child = ChildProcess::spawn(
      {tor_program(), "-f", torrc.native(), "--defaults-torrc", defaults.native()}, options);
  if (!child) return std::unexpected(child.error());
  return std::unique_ptr<TorProcess>(new TorProcess(std::move(*output), std::move(*child)));
}

TorProcess::~TorProcess() { finish(); }

void TorProcess::finish() {
  if (!child_->wait_for(kExitGrace)) child_->stop(kTermGrace);
}

std::vector<std::string> TorProcess::last_lines(std::size_t count) {
  auto lines = output_->lines_after_exit();
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

std::string TorProcess::exit_explanation() {
  const int status = child_->wait();
  const auto lines = output_->lines_after_exit();
  std::string text = "tor exited (" + describe_wait_status(status) + ")";
  std::string reason = tor_failure_reason(lines);
  if (reason.empty()) {
    // Not a tor log line at all, e.g. the program refusing to start.
    for (auto it = lines.rbegin(); it != lines.rend() && reason.empty(); ++it)
      if (!parse_tor_log_line(*it) && !it->empty()) reason = *it;
  }
  return reason.empty() ? text : text + ": " + reason;
}

}  // namespace tor::client
