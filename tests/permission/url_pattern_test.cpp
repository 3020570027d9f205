#include "shell/core/url_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::UrlPattern;
using shell::UrlPatternInit;

struct ComponentsCase {
  const char* input;
  const char* base;
  const char* components[8];  // protocol .. hash
};

// Constructor strings and the normalised pattern strings of their components.
const ComponentsCase components_cases[] = {
    {"https://example.com/:category/*",
     nullptr,
     {"https", "*", "*", "example.com", "", "/:category/*", "*", "*"}},
    {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
     nullptr,
     {"http{s}?", "*", "*", "{:subdomain.}?shop.example", "", "/products/:id([0-9]+)", "",
      "reviews"}},
    {"../admin/*",
     "https://discussion.example/forum/?page=2",
     {"https", "*", "*", "discussion.example", "", "/admin/*", "*", "*"}},
    {"https://*", nullptr, {"https", "*", "*", "*", "", "*", "*", "*"}},
    {"https://*:*", nullptr, {"https", "*", "*", "*", "*", "*", "*", "*"}},
    {"https://example.com:443/x", nullptr, {"https", "*", "*", "example.com", "", "/x", "*", "*"}},
    {"https://EXAMPLE.com:8080/caf\xC3\xA9?a b#c d",
     nullptr,
     {"https", "*", "*", "example.com", "8080", "/caf%C3%A9", "a%20b", "c%20d"}},
    {"https://alice\\:secret@example.com/",
     nullptr,
     {"https", "alice", "secret", "example.com", "", "/", "*", "*"}},
    {"https://example.com/foo?", nullptr, {"https", "*", "*", "example.com", "", "/foo", "", "*"}},
    {"https://example.com#top", nullptr, {"https", "*", "*", "example.com", "", "/", "", "top"}},
    // ":text" would be a named group; the escaped ":" ends the protocol.
    {"data\\:text/plain,*", nullptr, {"data", "*", "*", "", "", "text/plain,*", "*", "*"}},
    {"https://alice:secret@example.com/",
     nullptr,
     {"https", "alice:secret", "*", "example.com", "", "/", "*", "*"}},
    {"https://example.com/:id(\\d+)/:rest*",
     nullptr,
     {"https", "*", "*", "example.com", "", "/:id(\\d+)/:rest*", "*", "*"}},
    {"https://example.com/{a/b}?/(.*)",
     nullptr,
     {"https", "*", "*", "example.com", "", "/{a/b}?/*", "*", "*"}},
    {"https://example.com/foo/(\\d+)",
     nullptr,
     {"https", "*", "*", "example.com", "", "/foo/(\\d+)", "*", "*"}},
    {"https://[\\:\\:1]/*", nullptr, {"https", "*", "*", "[\\:\\:1]", "", "/*", "*", "*"}},
};

TEST(UrlPattern, NormalisesEachComponent) {
  for (const auto& c : components_cases) {
    SCOPED_TRACE(c.input);
    auto pattern = c.base ? UrlPattern::create(c.input, c.base) : UrlPattern::create(c.input);
    ASSERT_TRUE(pattern) << pattern.error();
    const std::string actual[8] = {pattern->protocol(), pattern->username(), pattern->password(),
                                   pattern->hostname(), pattern->port(),     pattern->pathname(),
                                   pattern->search(),   pattern->hash()};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(actual[i], c.components[i]) << "component " << i;
  }
}

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

// Full pattern strings against URLs: fixed text, named and regexp groups, wildcards, modifiers,
// "{...}" groups, canonicalised components.
const MatchCase match_cases[] = {
    // The standard's introduction.
    {"https://example.com/:category/*", "https://example.com/products/", true},
    {"https://example.com/:category/*", "https://example.com/blog/our-greatest-product-ever", true},
    {"https://example.com/:category/*", "https://example.com/", false},
    {"https://example.com/:category/*", "http://example.com/products/", false},
    {"https://example.com/:category/*", "https://example.com:8443/blog/x", false},
    {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
     "https://shop.example/products/74205#reviews", true},
    {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
     "https://kathryn@voyager.shop.example/products/74656#reviews", true},
    {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
     "http://insecure.shop.example/products/1701#reviews", true},
    {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
     "https://shop.example/products/2000", false},
    {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
     "http://shop.example:8080/products/0#reviews", false},
    {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
     "https://nx.shop.example/products/01?speed=5#reviews", false},
    {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
     "https://shop.example/products/chair#reviews", false},
    // Fixed pathnames.
    {"https://h/foo/bar", "https://h/foo/bar", true},
    {"https://h/foo/bar", "https://h/foo/ba", false},
    {"https://h/foo/bar", "https://h/foo/bar/", false},
    {"https://h/foo/bar", "https://h/foo/bar?x#y", true},
    // Named groups stop at the delimiter.
    {"https://h/foo/:bar", "https://h/foo/bar", true},
    {"https://h/foo/:bar", "https://h/foo/index.html", true},
    {"https://h/foo/:bar", "https://h/foo/bar/", false},
    {"https://h/foo/:bar", "https://h/foo/", false},
    // Modifiers on named groups take the "/" prefix with them.
    {"https://h/foo/:bar?", "https://h/foo", true},
    {"https://h/foo/:bar?", "https://h/foo/bar", true},
    {"https://h/foo/:bar?", "https://h/foo/", false},
    {"https://h/foo/:bar?", "https://h/foo/bar/baz", false},
    {"https://h/foo/:bar+", "https://h/foo/bar", true},
    {"https://h/foo/:bar+", "https://h/foo/bar/baz", true},
    {"https://h/foo/:bar+", "https://h/foo", false},
    {"https://h/foo/:bar+", "https://h/foo/", false},
    {"https://h/foo/:bar*", "https://h/foo", true},
    {"https://h/foo/:bar*", "https://h/foo/bar/baz", true},
    {"https://h/foo/:bar*", "https://h/foo/", false},
    {"https://h/foo/:bar*", "https://h/foobar", false},
    // Wildcards.
    {"https://h/foo/*", "https://h/foo/", true},
    {"https://h/foo/*", "https://h/foo/bar/baz", true},
    {"https://h/foo/*", "https://h/foo", false},
    {"https://h/foo/(.*)", "https://h/foo/bar", true},
    {"https://h/foo/(.*)", "https://h/foo", false},
    {"https://h/*.js", "https://h/a/b.js", true},
    {"https://h/*.js", "https://h/a/b.css", false},
    {"https://h/foo/*?", "https://h/foo", true},
    // Regexp groups.
    {"https://h/foo/:bar(\\d+)", "https://h/foo/123", true},
    {"https://h/foo/:bar(\\d+)", "https://h/foo/abc", false},
    {"https://h/foo/(bar|baz)", "https://h/foo/baz", true},
    {"https://h/foo/(bar|baz)", "https://h/foo/qux", false},
    {"https://h/:year(\\d{4})/:month(\\d{2})", "https://h/2012/02", true},
    {"https://h/:year(\\d{4})/:month(\\d{2})", "https://h/2012/2", false},
    {"https://h/foo/(\\d+)?", "https://h/foo", true},
    {"https://h/foo/(\\d+)+", "https://h/foo/1/22/333", true},
    {"https://h/foo/(\\d+)+", "https://h/foo/1/x", false},
    // Fixed-text groups.
    {"https://h/foo{/bar}?", "https://h/foo", true},
    {"https://h/foo{/bar}?", "https://h/foo/bar", true},
    {"https://h/foo{/bar}?", "https://h/foo/ba", false},
    {"https://h/foo{/bar}+", "https://h/foo/bar/bar", true},
    {"https://h/foo{/bar}*", "https://h/foo", true},
    {"https://h/{:a-}?:b", "https://h/x-y", true},
    {"https://h/{:a-}?:b", "https://h/y", true},
    {"https://h/{x:a}+", "https://h/x1x2x3", true},
    {"https://h/{x:a}+", "https://h/", false},
    {"https://h/{/:a/}*", "https://h/", true},
    {"https://h/{/:a/}*", "https://h//p//q/", true},
    {"https://h/{/:a/}*", "https://h//p/", true},
    {"https://h/{/:a/}*", "https://h//p", false},
    // Hostnames: "." is the delimiter.
    {"https://*.example.com/*", "https://a.example.com/", true},
    {"https://*.example.com/*", "https://a.b.example.com/", true},
    {"https://*.example.com/*", "https://example.com/", false},
    {"https://:sub.example.com/*", "https://a.example.com/", true},
    {"https://:sub.example.com/*", "https://a.b.example.com/", false},
    {"https://{*.}?example.com/*", "https://example.com/", true},
    {"https://{*.}?example.com/*", "https://www.example.com/", true},
    {"https://EXAMPLE.com/*", "https://example.COM/x", true},
    {"https://[\\:\\:1]/*", "https://[0:0::1]/", true},
    {"https://[\\:\\:1]/*", "https://[::2]/", false},
    // Ports: a hostname without a port means the default port.
    {"https://*", "https://a.example/x?y#z", true},
    {"https://*", "https://a.example:8443/", false},
    {"https://*:*", "https://a.example:8443/", true},
    {"https://example.com:8080/*", "https://example.com:8080/x", true},
    {"https://example.com:8080/*", "https://example.com/x", false},
    {"https://example.com:443/*", "https://example.com/x", true},
    {"http://example.com:443/*", "http://example.com:443/x", true},
    {"http://example.com:443/*", "http://example.com/x", false},
    {"http{s}?://example.com:(80|443)/*", "https://example.com/x", false},
    {"http{s}?://example.com:(80|443)/*", "https://example.com:80/x", true},
    // Protocols.
    {"http{s}?://example.com/*", "http://example.com/", true},
    {"http{s}?://example.com/*", "ws://example.com/", false},
    {"(https|wss)://example.com/*", "wss://example.com/", true},
    // Userinfo.
    {"https://alice@example.com/*", "https://alice@example.com/x", true},
    {"https://alice@example.com/*", "https://bob@example.com/x", false},
    {"https://alice@example.com/*", "https://example.com/x", false},
    {"https://example.com/*", "https://anyone:pw@example.com/x", true},
    // Search and hash.
    {"https://example.com/?q=*", "https://example.com/?q=abc", true},
    {"https://example.com/?q=*", "https://example.com/?r=abc", false},
    {"https://example.com/foo?", "https://example.com/foo?x", false},
    {"https://example.com/foo?", "https://example.com/foo", true},
    {"https://example.com/#top", "https://example.com/#top", true},
    {"https://example.com/#top", "https://example.com/#bottom", false},
    {"https://example.com/foo#*", "https://example.com/foo?q#x", false},
    // Canonicalised fixed text.
    {"https://h/caf\xC3\xA9", "https://h/caf%C3%A9", true},
    {"https://h/a b", "https://h/a%20b", true},
    // Opaque paths.
    {"data\\:text/plain,*", "data:text/plain,hello", true},
    {"data\\:text/plain,*", "data:image/png,xx", false},
    {"https://alice:id@example.com/*", "https://alice1@example.com/x", true},
    {"https://alice:id@example.com/*", "https://alice@example.com/x", false},
    {"mailto:*@example.org", "mailto:someone@example.org", true},
    {"mailto:*@example.org", "mailto:someone@example.com", false},
    // Not URLs.
    {"https://*", "not a url", false},
    {"https://*", "https://exa mple/", false},
};

TEST(UrlPattern, MatchesUrlsPerComponent) {
  for (const auto& c : match_cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.url);
    auto pattern = UrlPattern::create(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->test(c.url), c.matches);
  }
}

TEST(UrlPattern, ResolvesRelativePatternsAndUrlsAgainstBases) {
  auto pattern = UrlPattern::create("../admin/*", "https://discussion.example/forum/?page=2");
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_TRUE(pattern->test("https://discussion.example/admin/"));
  EXPECT_TRUE(pattern->test("https://edd:librarian@discussion.example/admin/update?id=1"));
  EXPECT_FALSE(pattern->test("https://discussion.example/forum/admin/"));
  EXPECT_FALSE(pattern->test("http://discussion.example:8080/admin/update?id=1"));
  EXPECT_TRUE(pattern->test("../admin/x", "https://discussion.example/forum/"));
  EXPECT_FALSE(pattern->test("x", "not a base"));
}

TEST(UrlPattern, ComponentInitsDefaultToWildcards) {
  UrlPatternInit init;
  init.pathname = "/books/:id";
  auto pattern = UrlPattern::create(init);
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ(pattern->protocol(), "*");
  EXPECT_EQ(pattern->hostname(), "*");
  EXPECT_TRUE(pattern->test("https://a.example/books/123"));
  EXPECT_TRUE(pattern->test("http://b.example:81/books/x?y"));
  EXPECT_FALSE(pattern->test("https://a.example/books/"));

  UrlPatternInit with_base;
  with_base.pathname = "b/:x";
  with_base.base_url = "https://h.example/a/c";
  pattern = UrlPattern::create(with_base);
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ(pattern->pathname(), "/a/b/:x");
  EXPECT_EQ(pattern->hostname(), "h.example");
  EXPECT_TRUE(pattern->test("https://h.example/a/b/1?q#f"));
  EXPECT_FALSE(pattern->test("https://other.example/a/b/1"));
}

TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHash) {
  UrlPatternInit init;
  init.pathname = "/FOO/:x";
  init.search = "Q=1";
  auto sensitive = UrlPattern::create(init);
  auto insensitive = UrlPattern::create(init, {.ignore_case = true});
  ASSERT_TRUE(sensitive && insensitive);
  EXPECT_FALSE(sensitive->test("https://h/foo/a?q=1"));
  EXPECT_TRUE(insensitive->test("https://h/foo/a?q=1"));
  EXPECT_TRUE(insensitive->test("https://h/Foo/a?Q=1"));
}

TEST(UrlPattern, ReportsRegexpGroups) {
  EXPECT_TRUE(UrlPattern::create("https://h/:id(\\d+)")->has_regexp_groups());
  EXPECT_FALSE(UrlPattern::create("https://h/:id/*")->has_regexp_groups());
}

TEST(UrlPattern, RefusesInvalidPatterns) {
  const char* invalid[] = {
      "/relative/without/base",
      "https://example.com/:id(",
      "https://example.com/(?:x)",
      "https://example.com/(a(b))",
      "https://example.com/()",
      "https://example.com/:a/:a",
      "https://example.com/{foo",
      "https://example.com/foo}",
      "https://example.com/\\",
      "https://example.com/:",
      "https://example.com/([)",
      "https://example.com/(caf\xC3\xA9)",
      "https://exa mple.com/",
      "https://example.com:99999/",
      "https://[::1]/",
      "https://[\\:\\:1z]/",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    auto pattern = UrlPattern::create(text);
    EXPECT_FALSE(pattern);
    if (!pattern) {
      EXPECT_FALSE(pattern.error().empty());
    }
  }
}

TEST(UrlPattern, LongInputsNeitherCrashNorMatchByAccident) {
  const std::string long_path(200000, 'a');
  auto wildcard = UrlPattern::create("https://h/*");
  auto segments = UrlPattern::create("https://h/:first/:rest*");
  auto regexp = UrlPattern::create("https://h/:rest([a-z]+)");
  ASSERT_TRUE(wildcard && segments && regexp);
  EXPECT_TRUE(wildcard->test("https://h/" + long_path));
  EXPECT_TRUE(segments->test("https://h/x/" + long_path + "/" + long_path));
  // A regexp component refuses what its matcher cannot take instead of exhausting the stack.
  EXPECT_FALSE(regexp->test("https://h/" + long_path));
  EXPECT_TRUE(regexp->test("https://h/short"));
  EXPECT_TRUE(regexp->test("https://h/" + std::string(shell::regexp_input_limit - 1, 'a')));
}

TEST(UrlPattern, ConstructorStringSplitsWithoutCanonicalising) {
  auto init = shell::parse_url_pattern_string("https://EXAMPLE.com/a b?x#y");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->hostname, "EXAMPLE.com");
  EXPECT_EQ(init->port, "");
  EXPECT_EQ(init->pathname, "/a b");
  EXPECT_EQ(init->search, "x");
  EXPECT_EQ(init->hash, "y");
  EXPECT_EQ(init->username, std::nullopt);

  init = shell::parse_url_pattern_string("https://example.com");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->pathname, std::nullopt);
  EXPECT_EQ(init->search, std::nullopt);

  init = shell::parse_url_pattern_string("https://a.c:hmm.example.com:8080");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->hostname, "a.c:hmm.example.com");
  EXPECT_EQ(init->port, "8080");
}

}  // namespace
