// Parlimo's configuration with a frontend that holds the real files plus a checks page, in a
// real window. The page reports through the "report" command, which prints "REPORT <json>" and
// ends the program. In place of the HTTP and notification extensions, recorders answer with
// fixed values and keep every call, which the page reads back with "recorded_calls".

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/embedded_assets.hpp"
#include "shell/gtk/app_builder.hpp"
#include "src/app_context.hpp"

namespace window_checks {
extern const shell::EmbeddedAssets embedded_assets;
}

namespace {

// Main thread only, like every extension call.
shell::Json recorded_calls = shell::Json::array();

class RecordingExtension final : public shell::Extension {
 public:
  // Each command's answers in order; the last one repeats.
  using Script = std::map<std::string, std::vector<shell::Json>, std::less<>>;
  RecordingExtension(std::string name, Script script)
      : name_(std::move(name)), script_(std::move(script)) {}

  std::string_view name() const override { return name_; }
  std::expected<void, std::string> init(const shell::Json&, const shell::ExtensionHost&) override {
    return {};
  }
  void handle(std::string_view command, shell::CommandCall call) override {
    const auto* args = std::get_if<shell::Json>(&call.args);
    recorded_calls.push_back({{"cmd", "plugin:" + name_ + "|" + std::string(command)},
                              {"args", args ? *args : nullptr}});
    auto it = script_.find(command);
    if (it == script_.end()) {
      call.responder.reject("Command " + std::string(command) + " not found");
      return;
    }
    std::size_t& next = answered_[it->first];
    const std::vector<shell::Json>& answers = it->second;
    call.responder.resolve(answers[std::min(next++, answers.size() - 1)]);
  }

 private:
  std::string name_;
  Script script_;
  std::map<std::string, std::size_t> answered_;
};

}  // namespace

int main() {
  shell::AppConfig config = parlimo::app_context(window_checks::embedded_assets);
  config.config.windows.at(0).url = "checks.html";

  auto builder = shell::AppBuilder::default_builder();
  builder.register_plugin(std::make_unique<RecordingExtension>(
      "http", RecordingExtension::Script{
                  {"fetch", {7}},
                  {"fetch_send",
                   {{{"status", 201},
                     {"statusText", "Created"},
                     {"url", "https://parlimo-relay.example/v1/final"},
                     {"headers", {{"content-type", "text/plain"}, {"x-reply", "yes"}}},
                     {"rid", 8}}}},
                  {"fetch_read_body",
                   {{{"data", "aGVsbG8g"}, {"done", false}},
                    {{"data", ""}, {"done", false}},
                    {{"data", "d29ybGQ="}, {"done", true}}}},
                  {"fetch_cancel", {nullptr}},
                  {"fetch_cancel_body", {nullptr}},
              }));
  builder.register_plugin(std::make_unique<RecordingExtension>(
      "notification", RecordingExtension::Script{{"is_permission_granted", {true}},
                                                 {"request_permission", {"granted"}},
                                                 {"notify", {nullptr}}}));
  builder.set_command_handler([](shell::CommandCall& call) {
    if (call.name == "recorded_calls") {
      call.responder.resolve(recorded_calls);
      return true;
    }
    if (call.name != "report") return false;
    const auto* report = std::get_if<shell::Json>(&call.args);
    std::printf("REPORT %s\n", (report ? *report : shell::Json())
                                   .dump(-1, ' ', false, shell::Json::error_handler_t::replace)
                                   .c_str());
    std::fflush(stdout);
    call.responder.resolve(nullptr);
    shell::exit_app(0);
    return true;
  });
  const auto run = builder.run_app(std::move(config));
  std::fprintf(stderr, "window_harness: %s\n", run.error().c_str());
  return 1;
}
