/*
 * Drives CommandRouter with a fake gate, a fake app-command handler and recording extensions, and
 * checks where each call lands and which refusal text it gets. The gate sees the command name, the
 * caller's origin and the permission table, and returns either a refusal or grant entries. Names
 * of the form plugin:EXT|CMD then go to the extension named EXT. Any other name goes to the
 * handler, and the call is refused as not found when nothing takes it. Answer captures the single
 * Reply each call receives.
 */
#include "shell/core/command_router.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {
namespace {

// Records the one answer a call gets.
struct Answer {
  // Shared, so the Responder's lambda writes into the same slot that answered() and rejection()
  // read, even after Answer is copied.
  std::shared_ptr<std::optional<Reply>> reply = std::make_shared<std::optional<Reply>>();
  Responder responder() const {
    return Responder([r = reply](Reply value) { *r = std::move(value); });
  }
  bool answered() const { return reply->has_value(); }
  // Returns the error text only for an answered rejection. A success or no answer yields the
  // marker, so a test that expects a text fails visibly.
  std::string rejection() const {
    return answered() && !reply->value() ? reply->value().error() : "<no rejection>";
  }
};

class RecordingExtension final : public Extension {
 public:
  explicit RecordingExtension(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> init(const Json&, const ExtensionHost&) override { return {}; }
  // Logs the command part it received. It resolves only "known"; every other command gets the
  // not-found text.
  void handle(std::string_view command, CommandCall call) override {
    commands.emplace_back(command);
    if (command == "known")
      call.responder.resolve("done");
    else
      call.responder.reject("Command " + std::string(command) + " not found");
  }
  std::vector<std::string> commands;

 private:
  std::string name_;
};

// Admits every call from a local page with no grant entries, so routing can be tested without a
// permission table; the real check has its own tests.
GateVerdict admit_local_pages(std::string_view command, const CommandOrigin& origin,
                              const PermissionTable&) {
  // Remote pages get the ACL refusal text. Local pages pass with an empty grant list.
  if (!origin.is_local)
    return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
  return std::vector<const GrantEntry*>{};
}

struct Fixture {
  PermissionTable table;
  RecordingExtension* http = nullptr;
  std::vector<std::string> handled;

  // Builds a new router on each call. http points at the extension that router now owns, so it is
  // valid only while that router lives. The handler records every name it is offered, takes only
  // tor_start and answers 9050.
  CommandRouter router(CommandGate gate = admit_local_pages) {
    std::vector<std::unique_ptr<Extension>> extensions;
    auto e = std::make_unique<RecordingExtension>("http");
    http = e.get();
    extensions.push_back(std::move(e));
    extensions.push_back(std::make_unique<RecordingExtension>("notification"));
    auto handler = [this](CommandCall& call) {
      handled.push_back(call.name);
      if (call.name != "tor_start") return false;
      call.responder.resolve(9050);
      return true;
    };
    return CommandRouter(std::move(gate), handler, std::move(extensions), table);
  }
};

// Dispatches a call from window and webview "main" with no grants. is_local picks the page URL and
// is also passed as dispatch's second argument.
Answer call(const CommandRouter& router, std::string name, bool is_local = true) {
  Answer answer;
  router.dispatch(
      CommandCall{.name = std::move(name),
                  .responder = answer.responder(),
                  .window_label = "main",
                  .webview_label = "main",
                  .page_url = is_local ? "app://localhost/index.html" : "https://remote.example/",
                  .grants = {}},
      is_local);
  return answer;
}

TEST(CommandRouter, RefusalTexts) {
  Fixture f;
  const auto router = f.router();
  // Plain names reach the handler, which declines them. An unknown extension (matched
  // case-sensitively) is named in the refusal. For a known extension, the refusal names the
  // command text between the first and second '|', which is empty when there is none. "Plugin:"
  // with a capital letter is a plain name.
  const std::pair<const char*, const char*> cases[] = {
      {"tor_star", "Command tor_star not found"},
      {"Tor_start", "Command Tor_start not found"},
      {"tor_start ", "Command tor_start  not found"},
      {"", "Command  not found"},
      {"plugin:nowhere|x", "plugin nowhere not found"},
      {"plugin:|x", "plugin  not found"},
      {"plugin:HTTP|fetch", "plugin HTTP not found"},
      {"plugin:http|nothing", "Command nothing not found"},
      {"plugin:http|nothing|more", "Command nothing not found"},
      {"plugin:http", "Command  not found"},
      {"plugin:notification|batch", "Command batch not found"},
      {"Plugin:http|known", "Command Plugin:http|known not found"},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(call(router, name).rejection(), text) << name;
}

TEST(CommandRouter, AppCommandsGoToTheHandlerAndExtensionCommandsToTheirExtension) {
  Fixture f;
  const auto router = f.router();
  auto a = call(router, "tor_start");
  ASSERT_TRUE(a.answered());
  EXPECT_EQ(a.reply->value(), Json(9050));

  // Text after the second '|' is dropped, so the extension sees only "known".
  a = call(router, "plugin:http|known|ignored");
  ASSERT_TRUE(a.answered());
  EXPECT_EQ(a.reply->value(), Json("done"));
  EXPECT_EQ(f.http->commands, std::vector<std::string>({"known"}));
  // Extension calls never reach the handler.
  EXPECT_EQ(f.handled, std::vector<std::string>({"tor_start"}));
}

TEST(CommandRouter, DefaultGateRefusesRemotePagesBeforeRouting) {
  Fixture f;
  // An empty gate makes the router use its default check. That check refuses remote pages with the
  // full name before any routing, even for an extension that does not exist.
  const auto router = f.router(CommandGate{});
  const std::pair<const char*, const char*> cases[] = {
      {"tor_start", "Command tor_start not allowed by ACL"},
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"plugin:nowhere|x", "Command plugin:nowhere|x not allowed by ACL"},
  };
  for (const auto& [name, text] : cases)
    EXPECT_EQ(call(router, name, /*is_local=*/false).rejection(), text) << name;
  EXPECT_TRUE(f.handled.empty());
  EXPECT_TRUE(f.http->commands.empty());
}

TEST(CommandRouter, GateSeesTheCallerAndItsGrantsTravelWithTheCall) {
  Fixture f;
  // Static, so the pointer the gate returns stays valid and can be compared by address in the
  // grants the extension sees.
  static const GrantEntry entry{};
  std::vector<std::string> seen;
  auto gate = [&](std::string_view name, const CommandOrigin& origin,
                  const PermissionTable& table) -> GateVerdict {
    // The gate receives the router's table by reference, not a copy.
    EXPECT_EQ(&table, &f.table);
    seen.push_back(std::string(name) + " " + std::string(origin.window_label) + " " +
                   std::string(origin.webview_label) + " " + std::string(origin.page_url) + " " +
                   (origin.is_local ? "local" : "remote"));
    if (name == "plugin:http|known") return std::vector<const GrantEntry*>{&entry};
    return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
  };
  std::vector<std::unique_ptr<Extension>> extensions;
  std::vector<const GrantEntry*> grants_seen;
  // Copies the grants carried by the call, which shows that the gate's verdict travels with the
  // call into the extension.
  class GrantReader final : public Extension {
   public:
    explicit GrantReader(std::vector<const GrantEntry*>& out) : out_(out) {}
    std::string_view name() const override { return "http"; }
    std::expected<void, std::string> init(const Json&, const ExtensionHost&) override { return {}; }
    void handle(std::string_view, CommandCall call) override {
      out_ = call.grants;
      call.responder.resolve(nullptr);
    }

   private:
    std::vector<const GrantEntry*>& out_;
  };
  extensions.push_back(std::make_unique<GrantReader>(grants_seen));
  // No handler is given. This gate refuses tor_start before a handler would be looked for.
  const CommandRouter router(gate, {}, std::move(extensions), f.table);

  EXPECT_TRUE(call(router, "plugin:http|known").answered());
  EXPECT_EQ(grants_seen, std::vector<const GrantEntry*>({&entry}));
  EXPECT_EQ(call(router, "tor_start").rejection(), "Command tor_start not allowed by ACL");
  // Both calls reached the gate in order, each with the caller's window, webview, page URL and
  // locality.
  EXPECT_EQ(seen, std::vector<std::string>(
                      {"plugin:http|known main main app://localhost/index.html local",
                       "tor_start main main app://localhost/index.html local"}));
}

TEST(CommandRouter, WithoutHandlerEveryAppCommandIsNotFound) {
  PermissionTable table;
  // A local call passes the default gate here and, with nothing to take it, is refused as not
  // found.
  const CommandRouter router({}, {}, {}, table);
  EXPECT_EQ(call(router, "tor_start").rejection(), "Command tor_start not found");
}

TEST(CommandRouter, HandlerThatMovesTheCallAndDeclinesStillGetsItRefused) {
  PermissionTable table;
  std::optional<CommandCall> stolen;
  const CommandRouter router(
      {},
      [&](CommandCall& c) {
        // The handler moves the whole call, responder included, and then declines. The caller
        // still receives the not-found refusal.
        stolen.emplace(std::move(c));
        return false;
      },
      {}, table);
  EXPECT_EQ(call(router, "x").rejection(), "Command x not found");
}

TEST(CommandRouter, SplitsExtensionCommandKeys) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> parts;
  };
  // "plugin:" must be the exact lower-case prefix. The extension runs to the first '|' or the end,
  // the command runs to the next '|' or the end, and either part may be empty.
  const Case cases[] = {
      {"plugin:http|fetch", {{"http", "fetch"}}},
      {"plugin:http|fetch|x", {{"http", "fetch"}}},
      {"plugin:http||x", {{"http", ""}}},
      {"plugin:http", {{"http", ""}}},
      {"plugin:", {{"", ""}}},
      {"plugin|x", std::nullopt},
      {"tor_start", std::nullopt},
      {"PLUGIN:http|fetch", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto split = split_extension_command(c.name);
    ASSERT_EQ(split.has_value(), c.parts.has_value()) << c.name;
    if (!split) continue;
    EXPECT_EQ(split->extension, c.parts->first) << c.name;
    EXPECT_EQ(split->command, c.parts->second) << c.name;
  }
}

}  // namespace
}  // namespace shell
