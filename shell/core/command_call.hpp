#pragma once
// One command call of the page, as the shell hands it to an extension or the app's handler.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

struct GrantEntry;

// The call carried raw bytes instead of a JSON argument object.
struct RawPayload {
  std::vector<std::uint8_t> bytes;
};
using CommandArgs = std::variant<Json, RawPayload>;

using Reply = std::expected<Json, std::string>;

// Answers the page's pending call exactly once, from any thread; later answers are ignored.
// Copies share the one answer.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(Json value) const { answer(Reply(std::move(value))); }
  void reject(std::string message) const { answer(std::unexpected(std::move(message))); }
  void answer(Reply reply) const {
    if (!state_ || state_->done.exchange(true, std::memory_order_acq_rel)) return;
    if (state_->sink) state_->sink(std::move(reply));
  }
  bool answered() const { return state_ && state_->done.load(std::memory_order_acquire); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    std::atomic<bool> done{false};
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;  // as the page sent it: "tor_start", "plugin:http|fetch", ...
  CommandArgs args = Json::object();
  Responder responder;
  std::string window_label;
  std::string webview_label;
  std::string page_url;
  // The grant entries the command check kept; they point into the process-lifetime table.
  std::vector<const GrantEntry*> grants;
};

// The application's handler for commands without the "plugin:" prefix. Returns true when it
// took the call over (it then answers it); false declines, and the shell answers
// "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall&)>;

}  // namespace shell
