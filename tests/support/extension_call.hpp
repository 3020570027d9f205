#pragma once
// Calls an extension command the way the shell does and waits for its answer.

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/core/extension.hpp"

namespace test_support {

// The error text of an expected value, empty when it holds a value.
template <typename T>
std::string error_of(const std::expected<T, std::string>& e) {
  return e ? std::string() : e.error();
}

// The answer of a call, once it comes; a guard against hangs, not a timing assertion.
class PendingReply {
 public:
  explicit PendingReply(std::future<shell::Reply> f) : future_(std::move(f)) {}
  bool ready(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    return future_.wait_for(wait) == std::future_status::ready;
  }
  shell::Reply get() {
    if (future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return std::unexpected(std::string("no answer within 60 s"));
    return future_.get();
  }

 private:
  std::future<shell::Reply> future_;
};

inline PendingReply start_call(shell::Extension& extension, std::string_view command,
                               shell::CommandArgs args,
                               std::vector<const shell::GrantEntry*> grants = {}) {
  auto promise = std::make_shared<std::promise<shell::Reply>>();
  auto future = promise->get_future();
  shell::CommandCall call;
  call.name = "plugin:" + std::string(extension.name()) + "|" + std::string(command);
  call.args = std::move(args);
  call.responder =
      shell::Responder([promise](shell::Reply r) { promise->set_value(std::move(r)); });
  call.window_label = "main";
  call.webview_label = "main";
  call.grants = std::move(grants);
  extension.handle(command, std::move(call));
  return PendingReply(std::move(future));
}

inline PendingReply start_call(shell::Extension& extension, std::string_view command,
                               shell::Json args,
                               std::vector<const shell::GrantEntry*> grants = {}) {
  return start_call(extension, command, shell::CommandArgs(std::move(args)), std::move(grants));
}

inline shell::Reply call(shell::Extension& extension, std::string_view command, shell::Json args,
                         std::vector<const shell::GrantEntry*> grants = {}) {
  return start_call(extension, command, std::move(args), std::move(grants)).get();
}

}  // namespace test_support
