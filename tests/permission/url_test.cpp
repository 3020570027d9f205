#include "shell/core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using shell::HostKind;
using shell::parse_url;
using shell::Url;

struct ParseCase {
  const char* input;
  const char* base;      // nullptr: none
  const char* expected;  // nullptr: failure
};

// The standard's own examples, then host forms, ports, paths and opaque schemes.
const ParseCase parse_cases[] = {
    {"https:example.org", nullptr, "https://example.org/"},
    {"https://////example.com///", nullptr, "https://example.com///"},
    {"https://example.com/././foo", nullptr, "https://example.com/foo"},
    {"hello:world", "https://example.com/", "hello:world"},
    {"https:example.org", "https://example.com/", "https://example.com/example.org"},
    {"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
    {"example", "https://example.com/demo", "https://example.com/example"},
    {"file:///C|/demo", nullptr, "file:///C:/demo"},
    {"..", "file:///C:/demo", "file:///C:/"},
    {"file://loc%61lhost/", nullptr, "file:///"},
    {"https://user:password@example.org/", nullptr, "https://user:password@example.org/"},
    {"https://example.org/foo bar", nullptr, "https://example.org/foo%20bar"},
    {"https://EXAMPLE.com/../x", nullptr, "https://example.com/x"},
    {"https://ex ample.org/", nullptr, nullptr},
    {"example", nullptr, nullptr},
    {"https://example.com:demo", nullptr, nullptr},
    {"http://[www.example.com]/", nullptr, nullptr},
    {"https://example.org//", nullptr, "https://example.org//"},
    {"https://example.com/[]?[]#[]", nullptr, "https://example.com/[]?[]#[]"},
    {"https://example/%?%#%", nullptr, "https://example/%?%#%"},
    {"https://example/%25?%25#%25", nullptr, "https://example/%25?%25#%25"},
    // Scheme and host case, default ports.
    {"HTTPS://HOST:443/x", nullptr, "https://host/x"},
    {"https://host:8443/x", nullptr, "https://host:8443/x"},
    {"http://host:80/", nullptr, "http://host/"},
    {"http://host:443/", nullptr, "http://host:443/"},
    {"ws://host:80/", nullptr, "ws://host/"},
    {"wss://host:443/", nullptr, "wss://host/"},
    {"ftp://host:21/", nullptr, "ftp://host/"},
    {"https://host:/x", nullptr, "https://host/x"},
    {"https://host:65535/", nullptr, "https://host:65535/"},
    {"https://host:65536/", nullptr, nullptr},
    {"https://host:0443/", nullptr, "https://host/"},
    {"https://host:44a/", nullptr, nullptr},
    // Hosts: IPv4 numeric forms, IPv6, forbidden code points, percent-decoding.
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"http://2130706433/", nullptr, "http://127.0.0.1/"},
    {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
    {"http://127.0.0.1./", nullptr, "http://127.0.0.1/"},
    {"http://256.0.0.1/", nullptr, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr},
    {"http://09/", nullptr, nullptr},
    {"http://example.255/", nullptr, nullptr},
    {"http://test.42/", nullptr, nullptr},
    {"http://[0:0::1]/", nullptr, "http://[::1]/"},
    {"http://[::FFFF:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
    {"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/"},
    {"http://[2001:db8::]/", nullptr, "http://[2001:db8::]/"},
    {"http://[::1/", nullptr, nullptr},
    {"http://[:1]/", nullptr, nullptr},
    {"http://[1::1::1]/", nullptr, nullptr},
    {"http://[1:2:3]/", nullptr, nullptr},
    {"http://[::127.00.0.1]/", nullptr, nullptr},
    {"http://exa%23mple.org/", nullptr, nullptr},
    {"http://exa%2Emple.org/", nullptr, "http://exa.mple.org/"},
    {"http://example^example/", nullptr, nullptr},
    {"http://ex%00ample/", nullptr, nullptr},
    {"http://caf\xC3\xA9.example/", nullptr, nullptr},  // domains are ASCII-only here
    {"http://xn--caf-dma.example/", nullptr, "http://xn--caf-dma.example/"},
    {"https://@example.org/", nullptr, "https://example.org/"},
    {"https://user@/", nullptr, nullptr},
    {"https://a@b@example.org/", nullptr, "https://a%40b@example.org/"},
    {"https://us er:p@ss:w@example.org/", nullptr, "https://us%20er:p%40ss%3Aw@example.org/"},
    {"https:///", nullptr, nullptr},
    {"http://?", nullptr, nullptr},
    // Paths, queries and fragments: dot segments and percent-encoding sets.
    {"https://h/a/b/../../../c", nullptr, "https://h/c"},
    {"https://h/a/%2e%2E/b", nullptr, "https://h/b"},
    {"https://h/a/./b/.", nullptr, "https://h/a/b/"},
    {"https://h/a\\b", nullptr, "https://h/a/b"},
    {"https://h/\"<>`{}^", nullptr, "https://h/%22%3C%3E%60%7B%7D%5E"},
    {"https://h/caf\xC3\xA9", nullptr, "https://h/caf%C3%A9"},
    {"https://h/\xFF", nullptr, "https://h/%EF%BF%BD"},
    {"https://h/?a'b c", nullptr, "https://h/?a%27b%20c"},
    {"foo://h/?a'b", nullptr, "foo://h/?a'b"},
    {"https://h/#a`b c<", nullptr, "https://h/#a%60b%20c%3C"},
    {"  https://h/\ta\nb\r  ", nullptr, "https://h/ab"},
    // Opaque and non-special schemes.
    {"data:text/plain,hello world", nullptr, "data:text/plain,hello world"},
    {"data:text/plain,a ?b", nullptr, "data:text/plain,a%20?b"},
    {"mailto:someone@example.org", nullptr, "mailto:someone@example.org"},
    {"blob:https://example.org/uuid", nullptr, "blob:https://example.org/uuid"},
    {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
    {"foo://exa[mple.org", nullptr, nullptr},
    {"foo://EXAMPLE.com/", nullptr, "foo://EXAMPLE.com/"},
    {"test://?", nullptr, "test://?"},
    {"app://localhost/index.html", nullptr, "app://localhost/index.html"},
    {"#frag", "mailto:x@y", "mailto:x@y#frag"},
    {"x", "mailto:x@y", nullptr},
    {"?q", "https://h/p?old#f", "https://h/p?q"},
    {"//other/x", "https://h/p", "https://other/x"},
};

TEST(UrlParser, ParsesAndSerialisesPerTheStandard) {
  for (const auto& c : parse_cases) {
    SCOPED_TRACE(std::string("input: ") + c.input +
                 (c.base ? std::string(" base: ") + c.base : ""));
    std::optional<Url> base;
    if (c.base) {
      base = parse_url(c.base);
      ASSERT_TRUE(base);
    }
    const auto url = parse_url(c.input, base ? &*base : nullptr);
    if (!c.expected) {
      EXPECT_FALSE(url) << url->href();
      continue;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.expected);
    // Serialising is idempotent.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), url->href());
  }
}

TEST(UrlParser, DefaultPortIsDroppedSoTheUrlsAreEqual) {
  EXPECT_EQ(*parse_url("https://HOST:443/x"), *parse_url("https://host/x"));
  EXPECT_NE(*parse_url("https://HOST:8443/x"), *parse_url("https://host/x"));
  const auto url = parse_url("https://host:8443/x");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->port_text(), "8443");
}

TEST(UrlParser, RecordsComponents) {
  const auto url = parse_url("https://u:p@[::1]:8080/a/b?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host_kind, HostKind::ipv6);
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "f");

  const auto data = parse_url("data:,x");
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->opaque_path);
  EXPECT_FALSE(data->has_host());
  EXPECT_EQ(data->pathname(), ",x");

  EXPECT_EQ(parse_url("http://10.0.0.1/")->host_kind, HostKind::ipv4);
  EXPECT_EQ(parse_url("foo://bar/")->host_kind, HostKind::opaque);
  EXPECT_EQ(parse_url("file:///x")->host_kind, HostKind::empty);
  EXPECT_EQ(parse_url("https://h/")->query, std::nullopt);
  EXPECT_EQ(parse_url("https://h/?")->query, "");
}

struct OverrideCase {
  const char* input;
  shell::UrlState state;
  bool ok;
  const char* host;  // expected host afterwards (or port text for the port state)
};

TEST(UrlParser, StateOverridesCanonicaliseOneComponent) {
  const OverrideCase cases[] = {
      {"EXAMPLE.com", shell::UrlState::hostname, true, "example.com"},
      {"a:b", shell::UrlState::hostname, false, nullptr},
      {"ex ample", shell::UrlState::hostname, false, nullptr},
      {"[0::1]", shell::UrlState::hostname, true, "[::1]"},
      {"foo/bar", shell::UrlState::hostname, true, "foo"},
      {"8080", shell::UrlState::port, true, "8080"},
      {"443", shell::UrlState::port, true, ""},
      {"80x", shell::UrlState::port, true, "80"},
      {"x", shell::UrlState::port, false, nullptr},
      {"70000", shell::UrlState::port, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = *parse_url("https://dummy.invalid/");
    EXPECT_EQ(shell::parse_url_into(c.input, url, c.state), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(c.state == shell::UrlState::port ? url.port_text() : url.host, c.host);
  }

  auto url = *parse_url("https://dummy.invalid/");
  url.query.emplace();
  ASSERT_TRUE(shell::parse_url_into("a b#c'", url, shell::UrlState::query));
  EXPECT_EQ(url.query, "a%20b%23c%27");
  url.path.clear();
  ASSERT_TRUE(shell::parse_url_into("/a/../b c", url, shell::UrlState::path_start));
  EXPECT_EQ(url.pathname(), "/b%20c");
  shell::set_url_username(url, "a b:c@");
  EXPECT_EQ(url.username, "a%20b%3Ac%40");
}

}  // namespace

namespace {

// The simple form is read without the parser; it must give exactly the parser's components.
void expect_same_parts(std::string_view input) {
  const auto simple = shell::simple_url_parts(input);
  if (!simple) return;
  const auto url = parse_url(input);
  ASSERT_TRUE(url) << input;
  EXPECT_TRUE(url->parts() == *simple) << input;
}

TEST(UrlParser, SimpleFormGivesTheParsersComponents) {
  for (const auto& c : parse_cases) expect_same_parts(c.input);
  const char* simple[] = {
      "https://parlimo-relay.example/api/v1/messages?since=1&limit=50#x",
      "https://a.example",
      "https://a.example:443",
      "https://a.example:0443/x",
      "https://a.example:8443/x",
      "http://a.example:80/",
      "http://a.example:/",
      "wss://a-b_c.example./x/y/",
      "ftp://a.example:21/%zz/%2f",
      "https://a.example/%2e/x",
      "https://a.example/.a/a./..b/",
      "https://a.example/p?q=a?b/c@d#frag#more?x",
      "https://a.example?#",
      "https://a.example#?",
      "https://1.2.3.4/",
      "https://a.0x1/",
      "https://a.example/a\\b",
      "https://a.example/x y",
      "HTTPS://a.example/",
      "https://A.example/",
      "https://u@a.example/",
      "https://a.example/'?'#'",
  };
  for (const char* input : simple) expect_same_parts(input);
  EXPECT_TRUE(shell::simple_url_parts("https://parlimo-relay.example/api?x=1#y"));
  EXPECT_FALSE(shell::simple_url_parts("https://a.example/./x"));
  EXPECT_FALSE(shell::simple_url_parts("https://u:p@a.example/"));
  EXPECT_FALSE(shell::simple_url_parts("file:///x"));

  // Random URLs over an alphabet rich in the characters that matter.
  const std::string alphabet = "ab.-_:/?#@%2eE\\ '\"<>`{}^|0123456789AZ~x[]";
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7FFF;
  };
  const char* prefixes[] = {"https://", "http://", "wss://", "ftp://", "https://a.example"};
  int simple_count = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input = prefixes[next() % 5];
    const auto length = next() % 24;
    for (unsigned k = 0; k < length; ++k) input.push_back(alphabet[next() % alphabet.size()]);
    if (shell::simple_url_parts(input)) ++simple_count;
    expect_same_parts(input);
  }
  EXPECT_GT(simple_count, 500);  // the comparison did run on many inputs
}

}  // namespace
