#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "build_settings.hpp"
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

TEST(PermissionGrant, TheGrantIsExactlyTheExpansionOfItsFourItems) {
  std::set<std::string> expanded;
  for (const char* item : {"core:default", "http:default", "notification:default",
                           "core:window:allow-set-content-protected"}) {
    auto keys = shell::expand_permission(table().catalogue, item);
    ASSERT_TRUE(keys);
    expanded.insert(keys->allowed.begin(), keys->allowed.end());
  }
  std::set<std::string> granted;
  for (const auto& [key, entries] : table().granted_commands) granted.insert(key);
  EXPECT_EQ(granted, expanded);
}

TEST(PermissionGrant, TheFiveHttpCommandsHaveScopesOneToFive) {
  const std::map<std::string, std::uint64_t> expected{
      {"plugin:http|fetch", 1},
      {"plugin:http|fetch_cancel", 2},
      {"plugin:http|fetch_send", 3},
      {"plugin:http|fetch_read_body", 4},
      {"plugin:http|fetch_cancel_body", 5},
  };
  std::map<std::string, std::uint64_t> scoped;
  for (const auto& [key, entries] : table().granted_commands)
    if (entries.front().scope_id) scoped[key] = *entries.front().scope_id;
  EXPECT_EQ(scoped, expected);

  const auto patterns = parlimo::fetch_url_patterns();
  EXPECT_EQ(patterns[0], std::string(build_settings::service_origin) + "/*");
  EXPECT_EQ(patterns[1], "http://" + std::string(build_settings::onion_host) + "/*");
  EXPECT_EQ(patterns[0].size(), 31u);
  EXPECT_EQ(patterns[1].size(), 71u);

  ASSERT_EQ(table().http_scope.size(), 5u);
  std::uint64_t id = 1;
  for (const auto& [scope_id, scope] : table().http_scope) {
    EXPECT_EQ(scope_id, id++);
    ASSERT_EQ(scope.allow.size(), 2u);
    EXPECT_EQ(scope.allow[0], shell::Json({{"url", patterns[0]}}));
    EXPECT_EQ(scope.allow[1], shell::Json({{"url", patterns[1]}}));
    EXPECT_TRUE(scope.deny.empty());
  }
  ASSERT_EQ(table().scope_cache.size(), 5u);
  id = 1;
  for (const auto& [scope_id, store] : table().scope_cache) {
    EXPECT_EQ(scope_id, id++);
    EXPECT_FALSE(store.parsed);
  }
}

TEST(PermissionGrant, BuildsTheSameTableEveryTime) {
  const auto again = parlimo::permission_table();
  ASSERT_EQ(again.granted_commands.size(), table().granted_commands.size());
  auto a = again.granted_commands.begin();
  for (const auto& [key, entries] : table().granted_commands) {
    EXPECT_EQ(a->first, key);
    EXPECT_EQ(a->second.front().scope_id, entries.front().scope_id);
    ++a;
  }
  EXPECT_EQ(again.http_scope.size(), table().http_scope.size());
}

}  // namespace
