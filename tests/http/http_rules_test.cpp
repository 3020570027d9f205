// The HTTP extension's pure rules: codecs, request reading, proxies, redirects, heads, URLs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/extensions/http/base64.hpp"
#include "shell/extensions/http/cookie_file.hpp"
#include "shell/extensions/http/data_url.hpp"
#include "shell/extensions/http/fetch_request.hpp"
#include "shell/extensions/http/http_url.hpp"
#include "shell/extensions/http/proxy_settings.hpp"
#include "shell/extensions/http/redirect_rule.hpp"
#include "shell/extensions/http/response_head.hpp"
#include "tests/support/extension_call.hpp"

namespace shell::http {
namespace {

using nlohmann::json;
using test_support::error_of;

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {"\xff\xfe", "//4="}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain) << encoded;
  }
}

TEST(Base64, DecodesForgivinglyButNotCarelessly) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Zm9v YmFy\n", "foobar"}, {"Zm8", "fo"},           {"Zg", "f"},
      {"Z", std::nullopt},       {"Zm9v=", std::nullopt}, {"Zg===", std::nullopt},
      {"Zm9v!", std::nullopt},   {"Zm=8", std::nullopt},  {"-_", std::nullopt}};
  for (const auto& [text, plain] : cases) EXPECT_EQ(base64_decode(text), plain) << text;
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= all.size(); n += 37)
    EXPECT_EQ(base64_decode(base64_encode(all.substr(0, n))), all.substr(0, n));
}

TEST(DataUrl, DecodesPercentAndBase64Forms) {
  struct Case {
    std::string url, type, body;
  };
  const Case cases[] = {
      {"data:,Hello%2C%20World%21", "text/plain;charset=US-ASCII", "Hello, World!"},
      {"data:text/plain;base64,SGVsbG8=", "text/plain", "Hello"},
      {"DATA:TEXT/HTML;Charset=UTF-8,%3Cb%3E", "text/html;charset=UTF-8", "<b>"},
      {"data:;base64,SG k=", "text/plain;charset=US-ASCII", "Hi"},
      {"data:;charset=utf-8,x", "text/plain;charset=utf-8", "x"},
      {"data:image/png ; BASE64 ,AAEC", "image/png", std::string("\0\1\2", 3)},
      {"data:text/plain,a?b#fragment", "text/plain", "a?b"},
      {"data:bogus,x", "text/plain;charset=US-ASCII", "x"},
      {"data:text/plain;base64x,SGk=", "text/plain", "SGk="},
      {"data:application/json,%7B%22a%22%3A1%7D", "application/json", "{\"a\":1}"},
      {"data:text/plain,%zz%4", "text/plain", "%zz%4"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_data_url(c.url);
    ASSERT_TRUE(decoded) << c.url;
    EXPECT_EQ(decoded->mime_type, c.type) << c.url;
    EXPECT_EQ(decoded->body, c.body) << c.url;
  }
}

TEST(DataUrl, RefusesUrlsWithoutBodyOrWithBrokenBase64) {
  for (const char* url : {"data:text/plain", "data:;base64,@@@@", "data:;base64,Z"})
    EXPECT_EQ(error_of(decode_data_url(url)), "invalid data URL") << url;
}

TEST(DataUrl, NormalizesMimeTypesLikeBrowsers) {
  const std::pair<std::string, std::string> cases[] = {
      {"Text/HTML; Charset=\"utf-8\"", "text/html;charset=utf-8"},
      {"text/html;a=\"b c\";A=d", "text/html;a=\"b c\""},
      {"text/html;;x;y=;z=1", "text/html;z=1"},
      {"text", ""},
      {"text/ html", ""},
      {"/html", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_mime_type(in), out) << in;
}

TEST(ProxySettings, ReadsProxyUrls) {
  struct Case {
    std::string text;
    ProxyKind kind;
    std::string url;
  };
  const Case cases[] = {
      {"127.0.0.1:9050", ProxyKind::http, "http://127.0.0.1:9050"},
      {"socks5h://127.0.0.1", ProxyKind::socks5_hostname, "socks5h://127.0.0.1:1080"},
      {"SOCKS5H://127.0.0.1:9", ProxyKind::socks5_hostname, "socks5h://127.0.0.1:9"},
      {"socks5://localhost:1081", ProxyKind::socks5, "socks5://localhost:1081"},
      {"socks4://proxy", ProxyKind::socks4, "socks4://proxy:1080"},
      {"socks4a://proxy", ProxyKind::socks4a, "socks4a://proxy:1080"},
      {"http://proxy", ProxyKind::http, "http://proxy:80"},
      {"https://proxy", ProxyKind::https, "https://proxy:443"},
      {"socks5h://[::1]", ProxyKind::socks5_hostname, "socks5h://[::1]:1080"},
      // The host as libcurl reads it, encoded so that reading the URL again finds the same one.
      {"http://a%2541b", ProxyKind::http, "http://a%2541b:80"},
  };
  for (const auto& c : cases) {
    const auto proxy = read_proxy(c.text);
    ASSERT_TRUE(proxy) << c.text << ": " << proxy.error();
    EXPECT_EQ(proxy->kind, c.kind) << c.text;
    EXPECT_EQ(proxy->url, c.url) << c.text;
    EXPECT_FALSE(proxy->username) << c.text;
  }
}

TEST(ProxySettings, TakesCredentialsFromTheUrlOrBasicAuth) {
  const auto in_url = read_proxy("http://user:p%40ss@proxy:3128");
  ASSERT_TRUE(in_url);
  EXPECT_EQ(in_url->url, "http://proxy:3128");
  EXPECT_EQ(in_url->username, "user");
  EXPECT_EQ(in_url->password, "p@ss");

  const auto object = read_proxy(json{{"url", "socks5h://u0:p0@h:1"},
                                      {"basicAuth", {{"username", "u"}, {"password", "p"}}},
                                      {"noProxy", "localhost,.lan"}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->url, "socks5h://h:1");
  EXPECT_EQ(object->username, "u");
  EXPECT_EQ(object->password, "p");
  EXPECT_EQ(object->no_proxy, "localhost,.lan");
}

TEST(ProxySettings, RefusesUnusableValuesWithoutEchoingSecrets) {
  const json cases[] = {"ftp://user:secret@proxy",
                        "http://",
                        42,
                        json{{"url", 1}},
                        json{{"basicAuth", {{"username", "u"}, {"password", "secret"}}}},
                        json{{"url", "http://h"}, {"basicAuth", {{"username", "u"}}}},
                        json{{"url", "http://h"}, {"noProxy", 3}}};
  for (const auto& value : cases) {
    const auto proxy = read_proxy(value);
    ASSERT_FALSE(proxy) << value;
    EXPECT_TRUE(proxy.error().starts_with("invalid proxy: ")) << proxy.error();
    EXPECT_EQ(proxy.error().find("secret"), std::string::npos) << proxy.error();
  }
  EXPECT_EQ(read_proxy("ftp://proxy").error(), "invalid proxy: scheme ftp not supported");
  EXPECT_FALSE(read_proxy_settings(json{{"all", "gopher://x"}}));
  EXPECT_FALSE(read_proxy_settings("socks5h://127.0.0.1:1"));
}

TEST(ProxySettings, PicksTheSchemesProxyBeforeAll) {
  const auto settings = read_proxy_settings(
      json{{"all", "socks5h://127.0.0.1:1"}, {"https", "http://127.0.0.1:2"}, {"http", nullptr}});
  ASSERT_TRUE(settings);
  ASSERT_TRUE(select_proxy(*settings, "https"));
  EXPECT_EQ(select_proxy(*settings, "https")->url, "http://127.0.0.1:2");
  ASSERT_TRUE(select_proxy(*settings, "http"));
  EXPECT_EQ(select_proxy(*settings, "http")->url, "socks5h://127.0.0.1:1");

  const auto only_http = read_proxy_settings(json{{"http", "127.0.0.1:3"}});
  ASSERT_TRUE(only_http);
  EXPECT_EQ(select_proxy(*only_http, "https"), nullptr);
  EXPECT_EQ(select_proxy(*only_http, "http")->url, "http://127.0.0.1:3");
  EXPECT_EQ(select_proxy(*read_proxy_settings(nullptr), "http"), nullptr);
}

TEST(FetchRequest, ReadsTheClientConfig) {
  const auto request = read_fetch_request(
      json{{"method", "post"},
           {"url", "https://h/x"},
           {"headers", json::array({json::array({"A", " 1 "}), json::array({"b", ""})})},
           {"data", "aGk="},
           {"connectTimeout", 1500},
           {"maxRedirections", 0},
           {"proxy", {{"all", "socks5h://127.0.0.1:9"}}},
           {"danger", nullptr}});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "https://h/x");
  EXPECT_EQ(request->headers, (HeaderList{{"A", "1"}, {"b", ""}}));
  EXPECT_EQ(request->body, "hi");
  EXPECT_EQ(request->connect_timeout_ms, 1500);
  EXPECT_EQ(request->max_redirections, 0u);
  ASSERT_TRUE(request->proxy.all);
  EXPECT_EQ(request->proxy.all->kind, ProxyKind::socks5_hostname);

  const auto minimal = read_fetch_request(json{{"url", "https://h/"}, {"data", nullptr}});
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->method, "GET");
  EXPECT_FALSE(minimal->body);
  EXPECT_EQ(minimal->max_redirections, 10u);
  EXPECT_FALSE(minimal->connect_timeout_ms);
  EXPECT_EQ(read_fetch_request(json{{"url", "x"}, {"method", "Custom"}})->method, "Custom");
}

TEST(FetchRequest, RefusesDangerAndBadArguments) {
  for (const json& danger : {json{{"acceptInvalidCerts", true}}, json::object(),
                             json{{"acceptInvalidHostnames", false}}})
    EXPECT_EQ(error_of(read_fetch_request(json{{"url", "https://h/"}, {"danger", danger}})),
              "dangerous settings used but are not enabled");

  const json bad[] = {
      json::array(),
      json{{"method", "GET"}},
      json{{"url", 5}},
      json{{"url", "https://h/"}, {"method", "G ET"}},
      json{{"url", "https://h/"}, {"headers", {{"a"}}}},
      json{{"url", "https://h/"}, {"headers", json::array({json::array({"bad name", "v"})})}},
      json{{"url", "https://h/"},
           {"headers", json::array({json::array({"x", "secret\r\nInjected: 1"})})}},
      json{{"url", "https://h/"}, {"headers", {{"x", "an object"}}}},
      json{{"url", "https://h/"}, {"data", "%%%"}},
      json{{"url", "https://h/"}, {"data", json::array({1, 2})}},
      json{{"url", "https://h/"}, {"maxRedirections", -1}},
      json{{"url", "https://h/"}, {"connectTimeout", "5"}},
      json{{"url", "https://h/"}, {"proxy", {{"all", "ftp://p"}}}},
  };
  for (const auto& config : bad) {
    const auto request = read_fetch_request(config);
    ASSERT_FALSE(request) << config;
    EXPECT_TRUE(request.error().starts_with("invalid ")) << request.error();
    EXPECT_EQ(request.error().find("secret"), std::string::npos) << request.error();
  }
}

TEST(RedirectRule, ChangesMethodsLikeBrowsers) {
  struct Case {
    long status;
    std::string method, next;
    bool keeps_body;
  };
  const Case cases[] = {
      {301, "POST", "GET", false}, {301, "PUT", "PUT", true},   {302, "POST", "GET", false},
      {302, "GET", "GET", true},   {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", true},
      {303, "GET", "GET", true},   {307, "POST", "POST", true}, {308, "DELETE", "DELETE", true}};
  for (const auto& c : cases) {
    const auto next = redirected_request(c.status, c.method);
    EXPECT_EQ(next.method, c.next) << c.status << " " << c.method;
    EXPECT_EQ(next.keeps_body, c.keeps_body) << c.status << " " << c.method;
  }
  for (long s : {300L, 304L, 305L, 306L, 200L}) EXPECT_FALSE(is_redirect_status(s)) << s;
  for (long s : {301L, 302L, 303L, 307L, 308L}) EXPECT_TRUE(is_redirect_status(s)) << s;
}

TEST(RedirectRule, DropsBodyHeadersAndCrossOriginCredentials) {
  const HeaderList all = {{"Content-Type", "a"},  {"content-length", "1"},
                          {"Authorization", "x"}, {"Cookie", "c"},
                          {"Accept", "*/*"},      {"Content-Language", "en"}};
  HeaderList dropped = all;
  adjust_redirect_headers(dropped, true, false);
  EXPECT_EQ(dropped, (HeaderList{{"Authorization", "x"}, {"Cookie", "c"}, {"Accept", "*/*"}}));
  HeaderList crossed = all;
  adjust_redirect_headers(crossed, false, true);
  EXPECT_EQ(crossed, (HeaderList{{"Content-Type", "a"},
                                 {"content-length", "1"},
                                 {"Accept", "*/*"},
                                 {"Content-Language", "en"}}));
  HeaderList kept = all;
  adjust_redirect_headers(kept, false, false);
  EXPECT_EQ(kept, all);
}

TEST(ResponseHead, ReadsStatusAndFields) {
  ResponseHeadReader reader;
  for (const char* line : {"HTTP/1.1 100 Continue\r\n", "\r\n"}) reader.add_line(line);
  EXPECT_EQ(reader.head().status, 100);
  bool end = false;
  for (const char* line :
       {"HTTP/1.1 201 Made It\r\n", "Content-Type: text/plain\r\n", "Set-Cookie: a=1\r\n",
        "set-cookie:b=2  \r\n", "X-Fold: a\r\n", "  b\r\n", "\r\n"})
    end = reader.add_line(line);
  EXPECT_TRUE(end);
  EXPECT_EQ(reader.head().status, 201);
  EXPECT_EQ(reader.head().status_text, "Made It");
  EXPECT_EQ(reader.head().headers, (HeaderList{{"content-type", "text/plain"},
                                               {"set-cookie", "a=1"},
                                               {"set-cookie", "b=2"},
                                               {"x-fold", "a b"}}));
  EXPECT_EQ(reader.head().header("set-cookie"), "a=1");

  ResponseHeadReader h2;
  h2.add_line("HTTP/2 404 \r\n");
  EXPECT_EQ(h2.head().status, 404);
  EXPECT_EQ(h2.head().status_text, "Not Found");

  // A fold of blanks adds nothing, and a field that was empty starts with what is folded in.
  ResponseHeadReader folds;
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "X-A: a\r\n", " \t\r\n", "X-B:\r\n", "\t b\r\n"})
    folds.add_line(line);
  EXPECT_EQ(folds.head().headers, (HeaderList{{"x-a", "a"}, {"x-b", "b"}}));
}

TEST(CookieText, KeepsOnlyCookiesThatOutliveTheSession) {
  const std::vector<std::string> lines = {"localhost\tFALSE\t/\tTRUE\t2000\tkept\t1",
                                          "#HttpOnly_localhost\tFALSE\t/\tFALSE\t3000\thttponly\t2",
                                          "localhost\tFALSE\t/\tFALSE\t0\tsession\t3",
                                          "localhost\tFALSE\t/\tFALSE\t999\texpired\t4",
                                          "broken line"};
  EXPECT_EQ(persistent_cookie_text(lines, 1000),
            "# Netscape HTTP Cookie File\n"
            "localhost\tFALSE\t/\tTRUE\t2000\tkept\t1\n"
            "#HttpOnly_localhost\tFALSE\t/\tFALSE\t3000\thttponly\t2\n");
}

TEST(CookieFile, NamesTheFirstStepThatFailedAndWhy) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("parlimo-cookie-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "home-is-a-file") << "x";
  const auto blocked = dir / "home-is-a-file";
  EXPECT_EQ(error_of(CookieFile::open(blocked / ".cache" / "com.veyrac.parlimo")),
            "unable to create the folder " + (blocked / ".cache").string() + ": Not a directory");
  if (::geteuid() != 0) {  // root is never refused
    const auto locked = dir / "locked";
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(
        error_of(CookieFile::open(locked / ".cache" / "com.veyrac.parlimo")),
        "unable to create the folder " + (locked / ".cache").string() + ": Permission denied");
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  }
  std::filesystem::remove_all(dir);
}

// What the scope admits under a pattern for every host, and libcurl's reading of it.
std::expected<CurlUrl, std::string> read_by_both(std::string_view url) {
  static const auto any_https = parse_scope_pattern("https://*:*");
  static const auto any_http = parse_scope_pattern("http://*:*");
  ResolvedScope scope;
  scope.allow = {&*any_https, &*any_http};
  auto target = check_fetch_url(scope, url);
  if (!target) return std::unexpected("scope: " + target.error());
  return curl_reading(*target, url);
}

TEST(HttpUrl, LibcurlMustReadTheSchemeHostAndPortTheScopeAdmitted) {
  const struct {
    std::string url, host, port;
  } read[] = {
      {"https://a.example/x", "a.example", "443"},
      {"HTTP://A.example:8080/x", "a.example", "8080"},
      {"https://a.example\\@b.example/", "a.example", "443"},
      {"https://0x7f.1/", "127.0.0.1", "443"},
      {"http://[0:0::1]/", "[::1]", "80"},
      {"https://user:p%40ss@a.example/", "a.example", "443"},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.url);
    const auto reading = read_by_both(c.url);
    ASSERT_TRUE(reading) << reading.error();
    EXPECT_EQ(curl_url_part(reading->get(), CURLUPART_HOST), c.host);
    EXPECT_EQ(curl_url_part(reading->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT), c.port);
  }
  // A host the URL standard takes and libcurl does not: refused before any connection.
  EXPECT_EQ(error_of(read_by_both("https://a$b.example/")),
            "url not allowed on the configured scope: https://a$b.example/");

  // Any difference in scheme, host or port refuses, naming the URL as given.
  const FetchTarget admitted{FetchScheme::https, "https://a.example/x", "a.example", 443};
  EXPECT_TRUE(curl_reading(admitted, "given"));
  void (*const changes[])(FetchTarget&) = {
      [](FetchTarget& t) { t.scheme = FetchScheme::http; },
      [](FetchTarget& t) { t.host = "b.example"; },
      [](FetchTarget& t) { t.port = 8443; },
      [](FetchTarget& t) { t.scheme = FetchScheme::data; },
  };
  for (const auto change : changes) {
    FetchTarget other = admitted;
    change(other);
    EXPECT_EQ(error_of(curl_reading(other, "given")),
              "url not allowed on the configured scope: given");
  }
}

}  // namespace
}  // namespace shell::http
