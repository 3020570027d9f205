#pragma once
// Collects the last lines tor prints on its standard streams. tor must never block on a full
// pipe, so a thread of ours reads it for as long as the child lives.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tor/client/unique_fd.hpp"

namespace tor::client {

class TorOutput {
 public:
  static std::expected<std::unique_ptr<TorOutput>, std::string> open();
  TorOutput(const TorOutput&) = delete;
  TorOutput& operator=(const TorOutput&) = delete;
  ~TorOutput();

  // The pipe's writing end for the child; ours must be dropped once the child has it, or the
  // reader never sees the end.
  UniqueFd take_write_end() { return std::move(write_end_); }

  // Once the child has ended: waits briefly for the pipe to run dry and returns what was kept.
  std::vector<std::string> lines_after_exit();

 private:
  TorOutput(UniqueFd read_end, UniqueFd write_end, UniqueFd wake);
  void read_loop();
  void keep(std::string line);

  static constexpr std::size_t kKeptLines = 64;
  static constexpr std::size_t kMaxLineLength = 2000;

  UniqueFd read_end_;
  UniqueFd write_end_;
  UniqueFd wake_;  // eventfd that ends the reader early
  std::mutex mutex_;
  std::condition_variable drained_;
  bool done_ = false;
  std::deque<std::string> lines_;
  std::thread reader_;
};

}  // namespace tor::client
