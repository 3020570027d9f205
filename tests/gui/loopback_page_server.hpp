#pragma once
// A page on http://127.0.0.1:PORT for the window tests: a remote origin as the shell sees it.
// Every request's target is recorded; every GET is answered with the one page.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gui_test {

class LoopbackPageServer {
 public:
  explicit LoopbackPageServer(std::string page_html);
  ~LoopbackPageServer();

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  // The first recorded target that starts with `prefix`.
  std::optional<std::string> wait_for_request(const std::string& prefix,
                                              std::chrono::milliseconds timeout);

 private:
  void serve();

  std::string page_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

// A recorded target with every "%XX" turned back into its byte.
std::string percent_decoded(const std::string& target);

}  // namespace gui_test
