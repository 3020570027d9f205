/*
 * Captures a child's standard output and error through a pipe read by a background thread, which
 * splits the bytes into lines and keeps the latest 64, each at most 2000 bytes. open() creates the
 * pipe and an eventfd, the constructor starts the reader, the child receives the write end, and
 * lines_after_exit() waits for the reader to reach the pipe's end. The destructor signals the
 * eventfd and joins the thread. The mutex guards the kept lines and the done flag.
 */
#include "tor/client/tor_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "tor/client/os_error.hpp"

namespace tor::client {

std::expected<std::unique_ptr<TorOutput>, std::string> TorOutput::open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected("cannot create a pipe for tor's output: " + os_error_text(errno));
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected("cannot create an eventfd: " + os_error_text(errno));
  return std::unique_ptr<TorOutput>(
      new TorOutput(std::move(read_end), std::move(write_end), std::move(wake)));
}

TorOutput::TorOutput(UniqueFd read_end, UniqueFd write_end, UniqueFd wake)
    : read_end_(std::move(read_end)), write_end_(std::move(write_end)), wake_(std::move(wake)) {
  // The thread is started in the body, after every descriptor member is set, because read_loop
  // uses them at once.
  reader_ = std::thread([this] { read_loop(); });
}

TorOutput::~TorOutput() {
  const std::uint64_t one = 1;
  // Any nonzero count makes the eventfd readable, which wakes poll so the join does not wait for
  // the pipe to close.
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  reader_.join();
}

void TorOutput::read_loop() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{read_end_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake signal is checked before the pipe, so output not yet read is dropped once the
    // destructor asks to stop.
    if (fds[1].revents) break;
    const ssize_t n = ::read(read_end_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means every writing end is closed; read errors other than EINTR also end the loop.
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      keep(pending.substr(start, nl - start));
    // Only the unfinished tail stays: after "a\nbc", pending holds "bc".
    pending.erase(0, start);
    // A run of more than 2000 bytes without a newline is kept as a line of its own, which bounds
    // pending.
    if (pending.size() > kMaxLineLength) keep(std::exchange(pending, {}));
  }
  if (!pending.empty()) keep(std::move(pending));
  std::lock_guard lock(mutex_);
  done_ = true;
  drained_.notify_all();
}

void TorOutput::keep(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  // The oldest line is dropped once 65 are held.
  if (lines_.size() > kKeptLines) lines_.pop_front();
}

std::vector<std::string> TorOutput::lines_after_exit() {
  std::unique_lock lock(mutex_);
  // Only a descendant of tor could still hold the pipe open; do not wait for one for long.
  drained_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; });
  // What was kept is returned even if the reader has not finished within the second.
  return {lines_.begin(), lines_.end()};
}

}  // namespace tor::client
