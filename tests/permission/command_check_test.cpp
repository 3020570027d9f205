/*
 * Tests check_command, which uses a permission table to decide whether a command from a given
 * window, webview and page may run, and if so routes it either to an extension command or to the
 * application's own handler. The first tests use the real table from permission_table(). Another
 * builds a small table with entry_for to reach webview patterns, remote URL contexts and denials.
 * The last tests cover is_local_page and concurrent use of one table with check_fetch_url.
 * describe turns each outcome into one string so expected results fit in a table.
 */
#include "shell/core/command_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "shell/core/url_scope.hpp"
#include "src/permission_grant.hpp"

namespace {

using shell::AppCommandRoute;
using shell::CommandRequest;
using shell::ExtensionCommandRoute;

// Built once and shared, so grant pointers from check_command stay comparable with the table's
// entries.
const shell::PermissionTable& parlimo_table() {
  static const shell::PermissionTable value = parlimo::permission_table();
  return value;
}

constexpr const char* app_route = "(app)";

struct CheckCase {
  const char* name;
  const char* window;
  bool local;
  // "(app)", "extension|command" for an admitted call, or the refusal text.
  const char* outcome;
  // The number of table entries an admission should carry; checked only when the command is
  // admitted, and left 0 for routes that carry none.
  std::size_t grants = 0;
};

// Window labels match exactly and by case, and remote pages get no grants. An unknown, malformed
// or wrongly cased plugin name is refused. Names without the plugin: prefix, even empty or
// capitalised, go to the application route from any window. The __shell route is admitted from any
// window and page with no grants.
const CheckCase check_cases[] = {
    {"plugin:window|set_content_protected", "main", true, "window|set_content_protected", 1},
    {"plugin:window|close", "main", true, "Command plugin:window|close not allowed by ACL"},
    {"plugin:window|is_visible", "main", true, "window|is_visible", 1},
    {"plugin:window|is_visible", "Main", true,
     "Command plugin:window|is_visible not allowed by ACL"},
    {"plugin:window|is_visible", "main2", true,
     "Command plugin:window|is_visible not allowed by ACL"},
    {"plugin:window|is_visible", "mainx", true,
     "Command plugin:window|is_visible not allowed by ACL"},
    {"plugin:window|is_visible", "mai", true,
     "Command plugin:window|is_visible not allowed by ACL"},
    {"plugin:window|is_visible", "", true, "Command plugin:window|is_visible not allowed by ACL"},
    {"plugin:window|is_visible", "main", false,
     "Command plugin:window|is_visible not allowed by ACL"},
    {"plugin:notification|batch", "main", true, "notification|batch", 1},
    {"plugin:notification|notify", "main", true, "notification|notify", 1},
    {"plugin:http|fetch", "main", true, "http|fetch", 1},
    {"plugin:http|fetch", "main", false, "Command plugin:http|fetch not allowed by ACL"},
    {"plugin:app|toolkit_version", "main", true, "app|toolkit_version", 1},
    {"plugin:ghost|haunt", "main", true, "Command plugin:ghost|haunt not allowed by ACL"},
    {"plugin:window|is_visible|extra", "main", true,
     "Command plugin:window|is_visible|extra not allowed by ACL"},
    {"plugin:Window|is_visible", "main", true,
     "Command plugin:Window|is_visible not allowed by ACL"},
    {"plugin:window", "main", true, "Command plugin:window not allowed by ACL"},
    {"plugin:", "main", true, "Command plugin: not allowed by ACL"},
    {"tor_start", "main", true, app_route},
    {"tor_start", "other", true, app_route},
    {"tor_start", "main", false, "Command tor_start not allowed by ACL"},
    {"Tor_start", "main", true, app_route},  // the handler declines it, not the check
    {"", "main", true, app_route},
    {"plugin:__shell|deliver_channel", "main", true, "__shell|deliver_channel"},
    {"plugin:__shell|deliver_channel", "other", false, "__shell|deliver_channel"},
};

// Refusals give their message, application commands the "(app)" marker, and extension commands
// "extension|command".
std::string describe(const std::expected<shell::AdmittedCommand, std::string>& outcome) {
  if (!outcome) return outcome.error();
  if (std::holds_alternative<AppCommandRoute>(outcome->route)) return app_route;
  const auto& route = std::get<ExtensionCommandRoute>(outcome->route);
  return route.extension + "|" + route.command;
}

TEST(CommandCheck, AdmitsExactlyTheGrantForTheMainWindow) {
  for (const auto& c : check_cases) {
    SCOPED_TRACE(std::string(c.name) + " from \"" + c.window + "\"" +
                 (c.local ? " (local)" : " (remote)"));
    const CommandRequest request{c.name, c.window, c.window, c.local,
                                 c.local ? "app://localhost/index.html" : "https://evil.example/"};
    const auto outcome = shell::check_command(parlimo_table(), request);
    EXPECT_EQ(describe(outcome), c.outcome);
    if (outcome) {
      EXPECT_EQ(outcome->grants.size(), c.grants);
      for (const auto* entry : outcome->grants) {
        const auto& entries = parlimo_table().granted_commands.at(c.name);
        // Each grant is a pointer to the first table entry for the command, not a copy, so it is
        // valid only while the table lives.
        EXPECT_EQ(entry, &entries.front());  // points into the table
      }
    }
  }
}

TEST(CommandCheck, KeptHttpEntryCarriesItsScope) {
  const auto outcome = shell::check_command(
      parlimo_table(), {"plugin:http|fetch_read_body", "main", "main", true, "app://localhost/"});
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->grants.size(), 1u);
  // The admitted grant keeps the scope_id its table entry was given.
  EXPECT_EQ(outcome->grants.front()->scope_id, 4u);
}

// compile's result is dereferenced without a check, so every pattern given here must compile. The
// context defaults to local pages.
shell::GrantEntry entry_for(std::vector<const char*> windows, std::vector<const char*> webviews,
                            shell::GrantContext context = shell::LocalContext{}) {
  shell::GrantEntry entry;
  for (const char* w : windows) entry.windows.push_back(*shell::LabelPattern::compile(w));
  for (const char* w : webviews) entry.webviews.push_back(*shell::LabelPattern::compile(w));
  entry.context = std::move(context);
  return entry;
}

TEST(CommandCheck, MatchesWebviewLabelsRemoteContextsAndDenials) {
  shell::PermissionTable table;
  // No window pattern, only a webview pattern: "pane-1" matches "pane-*" whatever the window
  // label, while "panel" does not.
  table.granted_commands["plugin:pane|show"].push_back(entry_for({}, {"pane-*"}));
  auto remote = shell::UrlPattern::create("https://trusted.example/*");
  ASSERT_TRUE(remote);
  // Admits only remote pages whose URL matches the pattern, so a local page with a matching URL
  // and a look-alike host are both refused.
  table.granted_commands["plugin:pane|remote"].push_back(
      entry_for({"main"}, {},
                shell::RemoteContext{"https://trusted.example/*",
                                     std::make_shared<shell::UrlPattern>(*remote)}));
  table.granted_commands["plugin:window|close"].push_back(entry_for({"main"}, {}));
  table.denied_commands["plugin:window|close"].push_back(entry_for({"other"}, {}));
  // The expected route "ghost|a" shows that only the text up to the second bar becomes the
  // command. In the real table, the longer name is refused because no grant lists it.
  table.granted_commands["plugin:ghost|a|b"].push_back(entry_for({"*"}, {}));
  table.granted_commands["tor_start"].push_back(entry_for({"main"}, {}));
  // With this flag set, application commands need a grant too, so tor_start passes only from the
  // main window.
  table.has_app_permissions = true;

  struct Case {
    CommandRequest request;
    const char* outcome;
  };
  const Case cases[] = {
      {{"plugin:pane|show", "other", "pane-1", true, "app://localhost/"}, "pane|show"},
      {{"plugin:pane|show", "other", "panel", true, "app://localhost/"},
       "Command plugin:pane|show not allowed by ACL"},
      {{"plugin:pane|remote", "main", "main", false, "https://trusted.example/app"}, "pane|remote"},
      {{"plugin:pane|remote", "main", "main", false, "https://trusted.example.evil/app"},
       "Command plugin:pane|remote not allowed by ACL"},
      {{"plugin:pane|remote", "main", "main", true, "https://trusted.example/app"},
       "Command plugin:pane|remote not allowed by ACL"},
      // A denial whose context matches refuses, whatever its labels.
      {{"plugin:window|close", "main", "main", true, "app://localhost/"},
       "Command plugin:window|close not allowed by ACL"},
      // Registered or not, the check routes by name; the dispatcher says "plugin ghost not found".
      {{"plugin:ghost|a|b", "any", "any", true, "app://localhost/"}, "ghost|a"},
      // With permissions of its own the application's commands need a grant too.
      {{"tor_start", "main", "main", true, "app://localhost/"}, app_route},
      {{"tor_start", "other", "other", true, "app://localhost/"},
       "Command tor_start not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request.name) + " " + std::string(c.request.window_label));
    EXPECT_EQ(describe(shell::check_command(table, c.request)), c.outcome);
  }
}

TEST(CommandCheck, ClassesPagesAsLocalOrRemote) {
  const shell::LocalPages local{{"app://localhost"}, {"http://ipc.localhost/app/"}, {"parlimo"}};
  const struct {
    const char* url;
    bool local;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost", true},
      {"app://localhost:8080/", false},
      {"app://localhost.evil.example/", false},
      {"app://evil@localhost/", true},
      {"app://localhost@evil.example/", false},
      {"https://localhost/", false},
      {"http://ipc.localhost/app/page", true},
      {"http://ipc.localhost/application", false},
      {"http://ipc.localhost/", false},
      {"parlimo://anything/at/all", true},
      {"https://evil.example/app://localhost/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_local_page(c.url, local), c.local) << c.url;
}

TEST(CommandCheck, ConcurrentChecksShareOneTable) {
  // Eight threads each run 500 rounds on one shared copy of the table; wrong counts any unexpected
  // result across all threads.
  const auto table = parlimo::permission_table();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const auto admitted = shell::check_command(
            table, {"plugin:http|fetch", "main", "main", true, "app://localhost/"});
        if (!admitted || admitted->grants.size() != 1) {
          ++wrong;
          continue;
        }
        // A URL under the service origin must pass the fetch grant's scope, and an unrelated
        // origin must fail it.
        const std::string url =
            std::string(build_settings::service_origin) + "/t" + std::to_string(t);
        if (!shell::check_fetch_url(table, admitted->grants, "http", url)) ++wrong;
        if (shell::check_fetch_url(table, admitted->grants, "http", "https://other.example/"))
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // The scope cache fills on demand: after the run, entry 1 is parsed and entry 2 never was.
  EXPECT_TRUE(table.scope_cache.at(1).parsed);
  EXPECT_FALSE(table.scope_cache.at(2).parsed);  // only fetch's scope was needed
}

}  // namespace
