#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/url_scope.hpp"
#include "src/permission_grant.hpp"

namespace {

const shell::PermissionTable& table() {
  static const shell::PermissionTable value = parlimo::permission_table();
  return value;
}

TEST(PermissionGrant, Holds115KeysWithOneMainWindowEntryEach) {
  const auto& granted = table().granted_commands;
  EXPECT_EQ(granted.size(), 115u);
  for (const auto& [key, entries] : granted) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(key.starts_with("plugin:"));
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries.front();
    ASSERT_EQ(entry.windows.size(), 1u);
    EXPECT_EQ(entry.windows.front().text(), "main");
    EXPECT_TRUE(entry.webviews.empty());
    EXPECT_TRUE(std::holds_alternative<shell::LocalContext>(entry.context));
  }
  EXPECT_FALSE(granted.contains("tor_start"));
  EXPECT_TRUE(table().denied_commands.empty());
  EXPECT_TRUE(table().global_scope.empty());
  EXPECT_TRUE(table().global_scope_store.empty());
  EXPECT_FALSE(table().has_app_permissions);
  EXPECT_EQ(table().catalogue.size(), 12u);
}

TEST(PermissionGrant, KeysPerExtension) {
  std::map<std::string, std::size_t> per_extension;
  for (const auto& [key, entries] : table().granted_commands)
    ++per_extension[key.substr(7, key.find('|') - 7)];
  const std::map<std::string, std::size_t> expected{
      {"app", 8},   {"event", 4},         {"http", 5},    {"image", 5},
      {"menu", 22}, {"notification", 17}, {"path", 8},    {"resources", 1},
      {"tray", 12}, {"webview", 4},       {"window", 29},
  };
  EXPECT_EQ(per_extension, expected);
  for (const char* key : {"plugin:window|set_content_protected", "plugin:window|is_visible",
                          "plugin:app|toolkit_version", "plugin:notification|batch",
                          "plugin:http|fetch_cancel_body", "plugin:webview|webview_size"})
    EXPECT_TRUE(table().granted_commands.contains(key)) << key;
  for (const char* key : {"plugin:window|close", "plugin:window|create", "plugin:app|exit",
                          "plugin:webview|print", "plugin:window|set_title"})
    EXPECT_FALSE(table().granted_commands.contains(key)) << key;
}

// Taken from the grant's tables: one row per group of keys, with the scope id of its entry.
TEST(PermissionGrant, KeysAndScopeIdsOfTheFixture) {
  const std::pair<const char*, std::optional<std::uint64_t>> fixture[] = {
      {"plugin:app|bundle_type", std::nullopt},
      {"plugin:app|supports_multiple_windows", std::nullopt},
      {"plugin:event|emit_to", std::nullopt},
      {"plugin:http|fetch", 1},
      {"plugin:http|fetch_cancel", 2},
      {"plugin:http|fetch_send", 3},
      {"plugin:http|fetch_read_body", 4},
      {"plugin:http|fetch_cancel_body", 5},
      {"plugin:image|from_bytes", std::nullopt},
      {"plugin:menu|set_as_windows_menu_for_nsapp", std::nullopt},
      {"plugin:notification|register_action_types", std::nullopt},
      {"plugin:path|resolve_directory", std::nullopt},
      {"plugin:resources|close", std::nullopt},
      {"plugin:tray|set_icon_with_as_template", std::nullopt},
      {"plugin:webview|internal_toggle_devtools", std::nullopt},
      {"plugin:window|internal_toggle_maximize", std::nullopt},
      {"plugin:window|set_content_protected", std::nullopt},
      {"plugin:window|title", std::nullopt},
  };
  for (const auto& [key, scope_id] : fixture) {
    SCOPED_TRACE(key);
    const auto found = table().granted_commands.find(key);
    ASSERT_NE(found, table().granted_commands.end());
    EXPECT_EQ(found->second.front().scope_id, scope_id);
  }
  EXPECT_EQ(table().granted_commands.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(table().granted_commands.rbegin()->first, "plugin:window|title");
  std::size_t scoped = 0;
  for (const auto& [key, entries] : table().granted_commands)
    scoped += entries.front().scope_id ? 1 : 0;
  EXPECT_EQ(scoped, 5u);
}

TEST(PermissionGrant, FiveIdenticalScopesOfTheTwoPatterns) {
  const auto built =
      parlimo::permission_table("https://parlimo-relay.example",
                                "7cj47dxk3mvp3ua3ftsktfh3wcpw5jtst6eqpyjsvjwh6l3pfhxzbbqd.onion");
  const shell::Json https = {{"url", "https://parlimo-relay.example/*"}};
  const shell::Json onion = {
      {"url", "http://7cj47dxk3mvp3ua3ftsktfh3wcpw5jtst6eqpyjsvjwh6l3pfhxzbbqd.onion/*"}};
  ASSERT_EQ(built.http_scope.size(), 5u);
  std::uint64_t id = 1;
  for (const auto& [scope_id, scope] : built.http_scope) {
    EXPECT_EQ(scope_id, id++);
    EXPECT_EQ(scope.allow, (std::vector<shell::Json>{https, onion}));
    EXPECT_TRUE(scope.deny.empty());
  }
  ASSERT_EQ(built.scope_cache.size(), 5u);
  id = 1;
  for (const auto& [scope_id, store] : built.scope_cache) {
    EXPECT_EQ(scope_id, id++);
    EXPECT_FALSE(store.parsed);
  }

  // The compiled patterns: any path, query and fragment of the default port.
  const shell::GrantEntry& fetch = built.granted_commands.at("plugin:http|fetch").front();
  const shell::GrantEntry* grants[] = {&fetch};
  const auto scope = shell::resolve_scope(built, grants, "http");
  ASSERT_TRUE(scope) << scope.error();
  ASSERT_EQ(scope->allow.size(), 2u);
  const struct {
    const char *protocol, *hostname, *port, *pathname, *search, *hash;
  } compiled[] = {
      {"https", "parlimo-relay.example", "", "/*", "*", "*"},
      {"http", "7cj47dxk3mvp3ua3ftsktfh3wcpw5jtst6eqpyjsvjwh6l3pfhxzbbqd.onion", "", "/*", "*",
       "*"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const shell::UrlPattern& pattern = *scope->allow[i];
    EXPECT_EQ(pattern.protocol(), compiled[i].protocol);
    EXPECT_EQ(pattern.hostname(), compiled[i].hostname);
    EXPECT_EQ(pattern.port(), compiled[i].port);
    EXPECT_EQ(pattern.pathname(), compiled[i].pathname);
    EXPECT_EQ(pattern.search(), compiled[i].search);
    EXPECT_EQ(pattern.hash(), compiled[i].hash);
  }

  // This build's own patterns have the lengths of the table.
  const auto& own = table().http_scope.at(1).allow;
  EXPECT_EQ(own.at(0)["url"].get<std::string>().size(), 31u);
  EXPECT_EQ(own.at(1)["url"].get<std::string>().size(), 71u);
}

}  // namespace
