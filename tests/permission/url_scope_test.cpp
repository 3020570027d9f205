#include "shell/core/url_scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.hpp"
#include "shell/core/command_check.hpp"
#include "src/permission_grant.hpp"

namespace {

using shell::FetchScheme;

const std::string origin(build_settings::service_origin);
const std::string host = origin.substr(origin.find("://") + 3);
const std::string onion(build_settings::onion_host);

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

struct VerdictCase {
  std::string url;
  // "data": answered without the scope; "fetch": on the network, as `fetched`; else the refusal.
  std::string outcome;
  std::string fetched = {};
  std::string base = {};  // the current URL of a redirected request
};

std::string refused(const std::string& url) {
  return "url not allowed on the configured scope: " + url;
}

VerdictCase fetches(std::string url, std::string fetched, std::string base = {}) {
  return {std::move(url), "fetch", std::move(fetched), std::move(base)};
}
VerdictCase refuses(std::string url, std::string base = {}) {
  std::string text = refused(url);
  return {std::move(url), std::move(text), {}, std::move(base)};
}

// Every row is read the way the URL standard reads it, as a browser's fetch would; the refusal
// names the URL as it was given.
std::vector<VerdictCase> verdict_cases() {
  const std::string page = origin + "/app/inbox";
  return {
      fetches(origin + "/", origin + "/"),
      fetches(origin, origin + "/"),
      fetches(origin + "/api/v1/messages?since=12&limit=50#end",
              origin + "/api/v1/messages?since=12&limit=50#end"),
      fetches(origin + "/a/../b/./c?x=%20y", origin + "/b/c?x=%20y"),
      fetches("https://" + host + ":443/inbox", origin + "/inbox"),
      fetches("https://" + upper(host) + "/inbox", origin + "/inbox"),
      fetches("HTTPS://" + host + "/inbox", origin + "/inbox"),
      fetches("https://user:secret@" + host + "/inbox", "https://user:secret@" + host + "/inbox"),
      fetches("  " + origin + "/a b\t\n ", origin + "/a%20b"),
      fetches("https:" + host + "/x", origin + "/x"),
      fetches("https:\\\\" + host + "\\x", origin + "/x"),
      fetches("https://" + std::string("parlimo%2Drelay.example") + "/", origin + "/"),
      // The backslash ends the authority: the host is the service's, the rest is path.
      fetches("https://" + host + "\\@evil.example/", origin + "/@evil.example/"),
      // ... and here the host is evil.example, whatever libcurl would make of it.
      refuses("https://evil.example\\@" + host + "/"),
      refuses("https://" + host + "@evil.example/"),
      refuses("https://" + host + ":8443/inbox"),
      refuses("https://" + host + ":99999/inbox"),
      refuses("http://" + host + "/inbox"),
      refuses("https://" + host + "./inbox"),
      refuses("https://" + host + ".evil.example/"),
      refuses("https://" + host + "%2eevil.example/"),
      refuses("https://sub." + host + "/"),
      refuses("https://evil.example/" + host),
      fetches("http://" + onion + "/", "http://" + onion + "/"),
      fetches("http://" + onion + "/v1/messages?cursor=abc#x",
              "http://" + onion + "/v1/messages?cursor=abc#x"),
      fetches("http://" + upper(onion) + "/", "http://" + onion + "/"),
      fetches("http://" + onion + ":80/", "http://" + onion + "/"),
      refuses("http://" + onion + ":8080/"),
      refuses("https://" + onion + "/"),
      refuses("https://other.example/"),
      refuses("http://127.0.0.1:9050/"),
      refuses("https://0x7f.1/"),
      refuses("https://[::1]/"),
      refuses("ht\ttp://x/"),
      refuses("http:///%255555555552ab____ari/"),
      refuses("https:/%3%44e"),
      refuses("not a url"),
      refuses("relative/path"),
      refuses("https://exa mple/"),
      refuses(""),
      {"data:text/plain,hello", "data", "data:text/plain,hello"},
      {"DATA:,x", "data", "DATA:,x"},
      {"ftp://" + host + "/file", "scheme ftp not supported"},
      {"file:///etc/passwd", "scheme file not supported"},
      {"wss://" + host + "/socket", "scheme wss not supported"},
      {"blob:" + origin + "/uuid", "scheme blob not supported"},
      {"Mailto:a@b", "scheme mailto not supported"},
      {"ftp://[broken", "scheme ftp not supported"},
      // Redirect targets, read against the current URL.
      fetches("../d", origin + "/d", page),
      fetches("?page=2", page + "?page=2", page),
      fetches("/\u00e9t\u00e9", origin + "/%C3%A9t%C3%A9", page),
      fetches("http://" + onion + "/x", "http://" + onion + "/x", page),
      refuses("//evil.example/x", page),
      refuses("\\\\evil.example\\x", page),
      refuses("/\\evil.example/x", page),
      refuses("https://evil.example\\@" + host + "/", page),
      refuses(origin + ":444/", page),
      {"ftp://" + host + "/", "scheme ftp not supported", {}, page},
      {"data:,x", "data", "data:,x", page},
  };
}

const shell::PermissionTable& parlimo_table() {
  static const shell::PermissionTable value = parlimo::permission_table();
  return value;
}

std::vector<const shell::GrantEntry*> fetch_grants(const shell::PermissionTable& table) {
  auto admitted =
      shell::check_command(table, {"plugin:http|fetch", "main", "main", true, "app://localhost/"});
  return admitted ? admitted->grants : std::vector<const shell::GrantEntry*>{};
}

TEST(UrlScope, FetchesReachOnlyTheServiceOriginAndTheOnionHost) {
  const auto grants = fetch_grants(parlimo_table());
  ASSERT_EQ(grants.size(), 1u);
  for (const auto& c : verdict_cases()) {
    SCOPED_TRACE("\"" + c.url + "\"" + (c.base.empty() ? "" : " against " + c.base));
    const auto verdict = shell::check_fetch_url(parlimo_table(), grants, "http", c.url, c.base);
    if (c.outcome == "fetch" || c.outcome == "data") {
      ASSERT_TRUE(verdict) << verdict.error();
      EXPECT_EQ(verdict->url, c.fetched);
      EXPECT_EQ(verdict->network(), c.outcome == "fetch");
      if (!verdict->network()) continue;
      // What the network is handed reads back to itself, to an admitted origin.
      const auto again = shell::check_fetch_url(parlimo_table(), grants, "http", verdict->url);
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(*again, *verdict);
      const bool onion_host = verdict->host == onion;
      EXPECT_TRUE(onion_host || verdict->host == host) << verdict->host;
      EXPECT_EQ(verdict->scheme, onion_host ? FetchScheme::http : FetchScheme::https);
      EXPECT_EQ(verdict->port, onion_host ? 80 : 443);
    } else {
      ASSERT_FALSE(verdict) << verdict->url;
      EXPECT_EQ(verdict.error(), c.outcome);
    }
  }
}

TEST(UrlScope, WithoutAnAllowListEverythingIsRefused) {
  const std::vector<const shell::GrantEntry*> none;
  EXPECT_EQ(shell::check_fetch_url(parlimo_table(), none, "http", origin + "/").error(),
            refused(origin + "/"));
  // The other HTTP commands' scopes are the same lists.
  for (const char* command : {"plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"}) {
    auto admitted =
        shell::check_command(parlimo_table(), {command, "main", "main", true, "app://localhost/"});
    ASSERT_TRUE(admitted);
    EXPECT_TRUE(shell::check_fetch_url(parlimo_table(), admitted->grants, "http", origin + "/x"));
  }
}

TEST(UrlScope, ParsedListsAreKeptInTheScopeStore) {
  const auto table = parlimo::permission_table();
  const auto grants = fetch_grants(table);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_FALSE(table.scope_cache.at(1).parsed);
  const auto first = shell::resolve_scope(table, grants, "http");
  ASSERT_TRUE(first);
  ASSERT_TRUE(table.scope_cache.at(1).parsed);
  const auto second = shell::resolve_scope(table, grants, "http");
  ASSERT_TRUE(second);
  ASSERT_EQ(first->allow.size(), 2u);
  EXPECT_EQ(first->allow, second->allow);  // the same stored patterns
  EXPECT_TRUE(first->deny.empty());
  EXPECT_EQ(first->allow[0]->hostname(), host);
  EXPECT_EQ(first->allow[0]->pathname(), "/*");
  EXPECT_EQ(first->allow[0]->search(), "*");
  EXPECT_EQ(first->allow[1]->protocol(), "http");
}

shell::ScopeLists lists(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  shell::ScopeLists scope;
  for (auto& url : allow) scope.allow.push_back(shell::Json::object({{"url", url}}));
  for (auto& url : deny) scope.deny.push_back(shell::Json::object({{"url", url}}));
  return scope;
}

TEST(UrlScope, DenyComesBeforeAllowAndGlobalScopesAdd) {
  shell::PermissionTable table;
  table.http_scope[7] = lists({"https://a.example/*"}, {"https://a.example/private/*"});
  table.global_scope["http"] = lists({"https://global.example"});
  shell::GrantEntry entry;
  entry.scope_id = 7;
  const std::vector<const shell::GrantEntry*> grants{&entry};
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://a.example/public", true},  {"https://a.example/private/x", false},
      {"https://a.example/private", true}, {"https://global.example/any/path?q#f", true},
      {"https://b.example/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::check_fetch_url(table, grants, "http", c.url).has_value(), c.allowed) << c.url;
  // Only the extension's own global scope applies.
  EXPECT_FALSE(shell::check_fetch_url(table, {}, "notification", "https://global.example/"));
  EXPECT_TRUE(shell::check_fetch_url(table, {}, "http", "https://global.example/"));
  EXPECT_TRUE(table.global_scope_store.at("http").parsed);
}

TEST(UrlScope, InvalidPatternsFailTheCallWithTheirText) {
  shell::PermissionTable table;
  table.http_scope[1] = lists({"https://a.example/*", "https://a.example/:id("});
  table.http_scope[2] = lists({"/relative/*"});
  table.http_scope[3].allow.push_back(shell::Json::object({{"href", "https://a.example/*"}}));
  shell::GrantEntry entry;
  for (std::uint64_t id : {1, 2, 3}) {
    entry.scope_id = id;
    const std::vector<const shell::GrantEntry*> grants{&entry};
    for (int attempt = 0; attempt < 2; ++attempt) {  // the stored failure answers again
      const auto verdict = shell::check_fetch_url(table, grants, "http", "https://a.example/x");
      ASSERT_FALSE(verdict);
      EXPECT_TRUE(verdict.error().starts_with("`")) << verdict.error();
      EXPECT_NE(verdict.error().find("` is not a valid URL pattern: "), std::string::npos);
    }
  }
  entry.scope_id = 1;
  const std::vector<const shell::GrantEntry*> grants{&entry};
  EXPECT_TRUE(shell::check_fetch_url(table, grants, "http", "data:,x")
                  .error()
                  .starts_with("`https://a.example/:id(` is not a valid URL pattern: "));
}

TEST(UrlScope, ScopeDefaultsWidenQueryFragmentAndRootPath) {
  const struct {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      {"https://a.example", "https://a.example/any/path?q=1#f", true},
      {"https://a.example/", "https://a.example/any/path?q=1#f", true},
      {"https://a.example/p", "https://a.example/p?q=1#f", true},
      {"https://a.example/p", "https://a.example/p/q", false},
      {"https://a.example/p?", "https://a.example/p?q=1", true},
      {"https://a.example/p#", "https://a.example/p#frag", true},
      {"https://a.example/p?x=1", "https://a.example/p?x=2", false},
      {"https://a.example/p?x=1", "https://a.example/p?x=1#any", true},
      {"https://a.example/p#top", "https://a.example/p?any#top", true},
      {"https://a.example/p#top", "https://a.example/p#bottom", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.url);
    auto pattern = shell::parse_scope_pattern(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->test(c.url), c.matches);
  }
  EXPECT_EQ(shell::parse_scope_pattern("https://a.example/:x(").error().substr(0, 52),
            "`https://a.example/:x(` is not a valid URL pattern: ");
}

TEST(UrlScope, APatternWhoseTestFailsCountsAsNoMatch) {
  shell::PermissionTable table;
  table.http_scope[1] = lists({"https://a.example/:rest([a-z]+)"});
  shell::GrantEntry entry;
  entry.scope_id = 1;
  const std::vector<const shell::GrantEntry*> grants{&entry};
  EXPECT_TRUE(shell::check_fetch_url(table, grants, "http", "https://a.example/short"));
  const std::string long_url = "https://a.example/" + std::string(100000, 'x');
  const auto verdict = shell::check_fetch_url(table, grants, "http", long_url);
  ASSERT_FALSE(verdict);
  EXPECT_TRUE(verdict.error() == refused(long_url));
}

}  // namespace
