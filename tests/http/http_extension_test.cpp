// The HTTP extension end to end: real TLS to a local server, redirects, streaming, cancel,
// proxies through a recording SOCKS5 server, and the cookie file across restarts.

#include "shell/extensions/http/http_extension.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "shell/core/command_check.hpp"
#include "shell/extensions/http/base64.hpp"
#include "src/permission_grant.hpp"
#include "tests/http/https_test_server.hpp"
#include "tests/http/socks5_recorder.hpp"
#include "tests/http/test_certificates.hpp"
#include "tests/support/extension_call.hpp"

namespace {

using http_test::HttpsTestServer;
using http_test::Request;
using http_test::Response;
using shell::Json;
using test_support::call;
using test_support::error_of;
using test_support::start_call;

// Each test program gets a cache folder of its own.
class CacheHome : public testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "parlimo-cache.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static inline std::filesystem::path dir_;
};
testing::Environment* const cache_home = testing::AddGlobalTestEnvironment(new CacheHome);

constexpr std::string_view kOnion =
    "7cj47dxk3mvp3ua3ftsktfh3wcpw5jtst6eqpyjsvjwh6l3pfhxzbbqd.onion";

// The grant's entries for "plugin:http|fetch", as the command check keeps them.
std::vector<const shell::GrantEntry*> fetch_grants(const shell::PermissionTable& table) {
  auto admitted =
      shell::check_command(table, {"plugin:http|fetch", "main", "main", true, "app://localhost/"});
  return admitted ? admitted->grants : std::vector<const shell::GrantEntry*>{};
}

std::string big_body() {
  std::string body(1 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return body;
}

std::uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// [[name, value], ...] as the page sends it.
Json headers(std::initializer_list<std::pair<std::string, std::string>> list) {
  Json out = Json::array();
  for (const auto& [n, v] : list) out.push_back(Json::array({n, v}));
  return out;
}

struct Fetched {
  Json meta;
  std::string body;
  int chunks = 0;
};

class HttpExtensionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = std::make_unique<http_test::TestCertificates>(); }
  static void TearDownTestSuite() { certs_.reset(); }

  HttpExtensionTest()
      : server_(certs_->cert_file(), certs_->key_file(),
                [this](const Request& r) { return route(r); }),
        identifier_(std::string("com.test.") +
                    testing::UnitTest::GetInstance()->current_test_info()->name()),
        // Parlimo's grant, with the local server as the service's origin.
        table_(parlimo::permission_table(server_.origin(), kOnion)),
        grants_(fetch_grants(table_)) {}

  ~HttpExtensionTest() override {
    server_.release();
    extension_.reset();
  }

  std::string url(std::string_view path) const { return server_.origin() + std::string(path); }
  std::string other_origin() const { return server_.origin("127.0.0.1"); }

  // The extension as the program makes it: the scope check over the table.
  std::unique_ptr<shell::HttpExtension> make_extension(
      const shell::PermissionTable& table, std::optional<std::string> ca = std::nullopt) {
    auto ext = std::make_unique<shell::HttpExtension>(
        shell::scope_url_check([&table] { return &table; }),
        shell::HttpExtensionOptions{ca.value_or(certs_->ca_file().string())});
    shell::ExtensionHost host{identifier_, "Parlimo", nullptr};
    const auto ready = ext->init(nullptr, host);
    EXPECT_TRUE(ready) << error_of(ready);
    return ext;
  }
  shell::HttpExtension& extension() {
    if (!extension_) extension_ = make_extension(table_);
    return *extension_;
  }

  static Json get(std::string u, Json extra = Json::object()) {
    Json config = {
        {"method", "GET"}, {"url", std::move(u)}, {"headers", Json::array()}, {"data", nullptr}};
    config.update(extra);
    return config;
  }

  shell::Reply fetch(const Json& config, shell::Extension* ext = nullptr,
                     std::optional<std::vector<const shell::GrantEntry*>> grants = std::nullopt) {
    return call(ext ? *ext : extension(), "fetch", {{"clientConfig", config}},
                grants.value_or(grants_));
  }

  // fetch, fetch_send and every fetch_read_body to the end.
  std::expected<Fetched, std::string> fetch_all(
      const Json& config, shell::Extension* ext = nullptr,
      std::optional<std::vector<const shell::GrantEntry*>> grants = std::nullopt) {
    shell::Extension& e = ext ? *ext : extension();
    const auto rid = fetch(config, &e, std::move(grants));
    if (!rid) return std::unexpected("fetch: " + rid.error());
    auto meta = call(e, "fetch_send", {{"rid", *rid}});
    if (!meta) return std::unexpected(meta.error());
    Fetched out{*meta, {}, 0};
    for (;;) {
      const auto chunk = call(e, "fetch_read_body", {{"rid", (*meta)["rid"]}});
      if (!chunk) return std::unexpected("read: " + chunk.error());
      if ((*chunk)["done"].get<bool>()) break;
      out.body += *shell::http::base64_decode((*chunk)["data"].get<std::string>());
      ++out.chunks;
    }
    return out;
  }

  Response route(const Request& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/hello")
      return {200, "OK", {{"Content-Type", "text/plain"}, {"X-Test", "1"}}, "hello"};
    if (path == "/echo") return {200, "OK", {}, r.method + " " + r.body};
    if (path.starts_with("/chain/")) {
      const int n = std::stoi(path.substr(7));
      if (n == 0) return {200, "OK", {}, "end"};
      return {302, "Found", {{"Location", "/chain/" + std::to_string(n - 1)}}, "moved"};
    }
    if (path.starts_with("/status/"))
      return {std::stoi(path.substr(8)), "Redirect", {{"Location", "/echo"}}, {}};
    if (path == "/relative") return {302, "Found", {{"Location", "hello"}}, {}};
    if (path == "/outside") return {302, "Found", {{"Location", other_origin() + "/hello"}}, {}};
    if (path == "/to-ftp") return {302, "Found", {{"Location", "ftp://localhost/x"}}, {}};
    if (path == "/to-data") return {302, "Found", {{"Location", "data:,x"}}, {}};
    // A browser reads both as scheme-relative: another host.
    if (path == "/to-backslashes") return {302, "Found", {{"Location", "\\\\127.0.0.1\\x"}}, {}};
    if (path == "/to-slash-backslash") return {302, "Found", {{"Location", "/\\127.0.0.1/x"}}, {}};
    if (path == "/big")
      return {200, "OK", {{"Content-Type", "application/octet-stream"}}, big_body()};
    if (path == "/huge") return {200, "OK", {}, std::string(16 << 20, 'h')};
    if (path == "/hold") return {200, "OK", {}, "late", true};
    if (path == "/hold-body") return {200, "OK", {}, big_body(), false, 64 << 10};
    if (path == "/set-cookie")
      return {
          200,
          "OK",
          {{"Set-Cookie", "kept=abc; Max-Age=3600; Path=/"}, {"Set-Cookie", "session=1; Path=/"}},
          "ok"};
    return {404, "Not Found", {}, "no"};
  }

  static inline std::unique_ptr<http_test::TestCertificates> certs_;
  HttpsTestServer server_;
  std::string identifier_;
  shell::PermissionTable table_;
  std::vector<const shell::GrantEntry*> grants_;
  std::unique_ptr<shell::HttpExtension> extension_;
};

TEST_F(HttpExtensionTest, GetAnswersStatusFinalUrlHeadersAndBody) {
  const auto fetched = fetch_all(get(url("/hello")));
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->meta["status"], 200);
  EXPECT_EQ(fetched->meta["statusText"], "OK");
  EXPECT_EQ(fetched->meta["url"], url("/hello"));
  const Json headers = fetched->meta["headers"];
  EXPECT_NE(std::find(headers.begin(), headers.end(), Json::array({"content-type", "text/plain"})),
            headers.end());
  EXPECT_NE(std::find(headers.begin(), headers.end(), Json::array({"x-test", "1"})), headers.end());
  EXPECT_EQ(fetched->body, "hello");

  const Request seen = server_.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("expect"), "");
  EXPECT_EQ(seen.header("content-type"), "");
}

TEST_F(HttpExtensionTest, SendsMethodHeadersAndBinaryBody) {
  const std::string body("\0\x01\xff binary", 10);
  Json config = get(
      url("/echo"),
      {{"method", "PUT"},
       {"headers", headers({{"Content-Type", "application/octet-stream"}, {"X-Custom", "value"}})},
       {"data", shell::http::base64_encode(body)}});
  const auto fetched = fetch_all(config);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->body, "PUT " + body);
  const Request seen = server_.requests().at(0);
  EXPECT_EQ(seen.header("x-custom"), "value");
  EXPECT_EQ(seen.header("content-type"), "application/octet-stream");
  EXPECT_EQ(seen.body, body);

  const auto empty_post = fetch_all(get(url("/echo"), {{"method", "POST"}}));
  ASSERT_TRUE(empty_post) << empty_post.error();
  EXPECT_EQ(empty_post->body, "POST ");
  EXPECT_EQ(server_.requests().at(1).header("content-length"), "0");
}

TEST_F(HttpExtensionTest, FollowsRedirectsInsideTheScope) {
  const auto chain = fetch_all(get(url("/chain/3")));
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ(chain->meta["status"], 200);
  EXPECT_EQ(chain->meta["url"], url("/chain/0"));
  EXPECT_EQ(chain->body, "end");
  EXPECT_EQ(server_.requests().size(), 4u);

  const auto relative = fetch_all(get(url("/relative")));
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->meta["url"], url("/hello"));
  EXPECT_EQ(relative->body, "hello");
}

TEST_F(HttpExtensionTest, TheUrlIsFetchedAsTheUrlStandardReadsIt) {
  const std::string authority = server_.origin().substr(8);
  const struct {
    std::string url, target;
  } cases[] = {
      // The backslash ends the authority: libcurl alone would have read a user name.
      {server_.origin() + "\\@evil.example/hello", "/@evil.example/hello"},
      {"  HTTPS://LOCALHOST:" + std::to_string(server_.port()) + "/a b/../hello\t ", "/hello"},
      {"https:" + authority + "/x?q=a b", "/x?q=a%20b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto fetched = fetch_all(get(c.url));
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->meta["url"], server_.origin() + c.target);
    EXPECT_EQ(server_.requests().back().target, c.target);
  }
}

TEST_F(HttpExtensionTest, RedirectsChangeTheMethodLikeBrowsers) {
  struct Case {
    int status;
    std::string method, seen_method;
    bool body_kept;
  };
  const Case cases[] = {{301, "POST", "GET", false},
                        {302, "POST", "GET", false},
                        {303, "PUT", "GET", false},
                        {307, "POST", "POST", true},
                        {308, "PUT", "PUT", true}};
  std::size_t seen_count = 0;
  for (const auto& c : cases) {
    const Json config = get(url("/status/" + std::to_string(c.status)),
                            {{"method", c.method},
                             {"headers", headers({{"Content-Type", "text/plain"}})},
                             {"data", shell::http::base64_encode("payload")}});
    const auto fetched = fetch_all(config);
    ASSERT_TRUE(fetched) << c.status << ": " << fetched.error();
    seen_count += 2;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), seen_count);
    const Request& followed = requests.back();
    EXPECT_EQ(followed.target, "/echo") << c.status;
    EXPECT_EQ(followed.method, c.seen_method) << c.status;
    EXPECT_EQ(followed.body, c.body_kept ? "payload" : "") << c.status;
    EXPECT_EQ(followed.header("content-type"), c.body_kept ? "text/plain" : "") << c.status;
  }
}

TEST_F(HttpExtensionTest, RedirectOutsideTheScopeOrSchemeFails) {
  const auto outside = fetch_all(get(url("/outside")));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "error following redirect: url not allowed on the configured scope: " +
                                 other_origin() + "/hello");
  const auto ftp = fetch_all(get(url("/to-ftp")));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error(), "error following redirect: scheme ftp not supported");
  const auto data = fetch_all(get(url("/to-data")));
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), "error following redirect: scheme data not supported");
  const auto backslashes = fetch_all(get(url("/to-backslashes")));
  ASSERT_FALSE(backslashes);
  EXPECT_EQ(backslashes.error(),
            "error following redirect: url not allowed on the configured scope: "
            "\\\\127.0.0.1\\x");
  const auto slash_backslash = fetch_all(get(url("/to-slash-backslash")));
  ASSERT_FALSE(slash_backslash);
  EXPECT_EQ(slash_backslash.error(),
            "error following redirect: url not allowed on the configured scope: /\\127.0.0.1/x");
  EXPECT_EQ(server_.requests().size(), 5u);  // no target was asked
}

TEST_F(HttpExtensionTest, RedirectLimits) {
  struct Case {
    std::string path;
    Json max;                   // null: the default
    std::optional<int> status;  // nullopt: refused
  };
  const Case cases[] = {{"/chain/10", nullptr, 200},
                        {"/chain/11", nullptr, std::nullopt},
                        {"/chain/2", 2, 200},
                        {"/chain/3", 2, std::nullopt},
                        {"/chain/1", 0, 302}};
  for (const auto& c : cases) {
    Json config = get(url(c.path));
    if (!c.max.is_null()) config["maxRedirections"] = c.max;
    const auto fetched = fetch_all(config);
    if (!c.status) {
      ASSERT_FALSE(fetched) << c.path;
      EXPECT_EQ(fetched.error(), "error following redirect: too many redirects") << c.path;
      continue;
    }
    ASSERT_TRUE(fetched) << c.path << ": " << fetched.error();
    EXPECT_EQ(fetched->meta["status"], *c.status) << c.path;
  }
  // With none followed, the redirect itself is the answer.
  const auto as_is = fetch_all(get(url("/chain/1"), {{"maxRedirections", 0}}));
  ASSERT_TRUE(as_is);
  EXPECT_EQ(as_is->meta["statusText"], "Found");
  EXPECT_EQ(as_is->meta["url"], url("/chain/1"));
  EXPECT_EQ(as_is->body, "moved");
  const Json headers = as_is->meta["headers"];
  EXPECT_NE(std::find(headers.begin(), headers.end(), Json::array({"location", "/chain/0"})),
            headers.end());
}

TEST_F(HttpExtensionTest, CrossOriginRedirectDropsCredentials) {
  // The grant with the second origin added to the fetch scope.
  auto table = parlimo::permission_table(server_.origin(), kOnion);
  table.http_scope.at(1).allow.push_back(Json{{"url", other_origin() + "/*"}});
  auto ext = make_extension(table);
  const auto fetched =
      fetch_all(get(url("/outside"),
                    {{"headers", headers({{"Authorization", "Basic c2VjcmV0"}, {"X-Keep", "1"}})}}),
                ext.get(), fetch_grants(table));
  ASSERT_TRUE(fetched) << fetched.error();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Basic c2VjcmV0");
  EXPECT_EQ(requests[1].header("authorization"), "");
  EXPECT_EQ(requests[1].header("x-keep"), "1");
  EXPECT_EQ(fetched->meta["url"], other_origin() + "/hello");
}

TEST_F(HttpExtensionTest, LargeBodyArrivesInBoundedChunks) {
  const auto fetched = fetch_all(get(url("/big")));
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->body.size(), big_body().size());
  EXPECT_TRUE(fetched->body == big_body());
  EXPECT_GE(fetched->chunks, 4);  // no answer carries more than a quarter MiB
}

TEST_F(HttpExtensionTest, AnUnreadBodyHoldsTheServerBack) {
  const auto rid = fetch(get(url("/huge")));
  ASSERT_TRUE(rid);
  const auto meta = call(extension(), "fetch_send", {{"rid", *rid}});
  ASSERT_TRUE(meta) << meta.error();
  // Far more than the socket buffers and the extension's bounded buffer together: while the
  // page reads nothing, the server cannot get rid of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server_.completed(), 0u);
  std::size_t received = 0;
  for (;;) {
    const auto chunk = call(extension(), "fetch_read_body", {{"rid", (*meta)["rid"]}});
    ASSERT_TRUE(chunk) << chunk.error();
    if ((*chunk)["done"].get<bool>()) break;
    const auto bytes = shell::http::base64_decode((*chunk)["data"].get<std::string>());
    ASSERT_TRUE(bytes && bytes->find_first_not_of('h') == std::string::npos);
    received += bytes->size();
  }
  EXPECT_EQ(received, 16u << 20);
  EXPECT_EQ(server_.completed(), 1u);
}

TEST_F(HttpExtensionTest, CancelAbortsAnInFlightRequest) {
  const auto rid = fetch(get(url("/hold")));
  ASSERT_TRUE(rid);
  auto sent = start_call(extension(), "fetch_send", {{"rid", *rid}});
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_FALSE(sent.ready());
  EXPECT_EQ(call(extension(), "fetch_cancel", {{"rid", *rid}}), shell::Reply(nullptr));
  EXPECT_EQ(error_of(sent.get()), "Request cancelled");
  EXPECT_EQ(error_of(call(extension(), "fetch_send", {{"rid", *rid}})),
            "request " + rid->dump() + " not found");
  // Cancelling again, or what is gone, is harmless.
  EXPECT_EQ(call(extension(), "fetch_cancel", {{"rid", *rid}}), shell::Reply(nullptr));
}

TEST_F(HttpExtensionTest, CancelBodyEndsAStreamingBody) {
  const auto rid = fetch(get(url("/hold-body")));
  ASSERT_TRUE(rid);
  const auto meta = call(extension(), "fetch_send", {{"rid", *rid}});
  ASSERT_TRUE(meta) << meta.error();
  const Json body_id = (*meta)["rid"];
  std::size_t received = 0;
  while (received < (64u << 10)) {
    const auto chunk = call(extension(), "fetch_read_body", {{"rid", body_id}});
    ASSERT_TRUE(chunk && !(*chunk)["done"].get<bool>());
    received += shell::http::base64_decode((*chunk)["data"].get<std::string>())->size();
  }
  auto waiting = start_call(extension(), "fetch_read_body", {{"rid", body_id}});
  EXPECT_FALSE(waiting.ready(std::chrono::milliseconds(50)));
  EXPECT_EQ(call(extension(), "fetch_cancel_body", {{"rid", body_id}}), shell::Reply(nullptr));
  EXPECT_EQ(error_of(waiting.get()), "Request cancelled");
  EXPECT_EQ(error_of(call(extension(), "fetch_read_body", {{"rid", body_id}})),
            "response body " + body_id.dump() + " not found");
}

TEST_F(HttpExtensionTest, RefusalsBeforeAnyConnection) {
  struct Case {
    Json config;
    std::string error;
  };
  const Case cases[] = {
      {get(url("/hello"), {{"danger", {{"acceptInvalidCerts", true}}}}),
       "dangerous settings used but are not enabled"},
      {get("ftp://localhost/file"), "scheme ftp not supported"},
      {get("FILE:///etc/passwd"), "scheme file not supported"},
      {get(other_origin() + "/hello"),
       "url not allowed on the configured scope: " + other_origin() + "/hello"},
      // The host is 127.0.0.1 to the URL standard, whatever libcurl would read.
      {get("https://127.0.0.1\\@" + server_.origin().substr(8) + "/hello"),
       "url not allowed on the configured scope: https://127.0.0.1\\@" +
           server_.origin().substr(8) + "/hello"},
      {get("ht\ttps://127.0.0.1/"),
       "url not allowed on the configured scope: ht\ttps://127.0.0.1/"},
      {get(url("/hello").insert(8, "[")),
       "url not allowed on the configured scope: " + url("/hello").insert(8, "[")},
      {get(server_.origin() + "0000000/x"),
       "url not allowed on the configured scope: " + server_.origin() + "0000000/x"},
      {get(url("/hello"), {{"proxy", {{"all", "ftp://127.0.0.1:1"}}}}),
       "invalid proxy: scheme ftp not supported"},
      {get("data:text/plain"), "invalid data URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(fetch(c.config)), c.error) << c.config;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpExtensionTest, BadArgumentsAndUnknownCommands) {
  auto& ext = extension();
  EXPECT_EQ(error_of(call(ext, "fetch", Json::object())),
            "invalid arguments for fetch: missing clientConfig");
  EXPECT_EQ(error_of(call(ext, "fetch_send", {{"rid", "1"}})),
            "invalid arguments for fetch_send: rid must be a non-negative integer");
  EXPECT_EQ(error_of(call(ext, "fetch_read_body", Json::object())),
            "invalid arguments for fetch_read_body: rid must be a non-negative integer");
  EXPECT_EQ(error_of(call(ext, "fetch_cancel", {{"rid", -1}})),
            "invalid arguments for fetch_cancel: rid must be a non-negative integer");
  EXPECT_EQ(error_of(call(ext, "fetch_send", {{"rid", 999}})), "request 999 not found");
  EXPECT_EQ(error_of(call(ext, "fetch_read_body", {{"rid", 998}})), "response body 998 not found");
  EXPECT_EQ(call(ext, "fetch_cancel_body", {{"rid", 997}}), shell::Reply(nullptr));
  EXPECT_EQ(error_of(call(ext, "fetch_all", Json::object())), "Command fetch_all not found");

  EXPECT_EQ(error_of(start_call(ext, "fetch", shell::RawPayload{{1, 2}}).get()),
            "invalid arguments for fetch: missing clientConfig");
  EXPECT_EQ(error_of(start_call(ext, "fetch_send", shell::RawPayload{}).get()),
            "invalid arguments for fetch_send: rid must be a non-negative integer");
}

TEST_F(HttpExtensionTest, SendingTwiceIsRefused) {
  const auto rid = fetch(get(url("/hello")));
  ASSERT_TRUE(rid);
  const auto meta = call(extension(), "fetch_send", {{"rid", *rid}});
  ASSERT_TRUE(meta);
  EXPECT_EQ(error_of(call(extension(), "fetch_send", {{"rid", *rid}})),
            "the request has been sent already");
}

TEST_F(HttpExtensionTest, DataUrlsAreAnsweredWithoutTheScope) {
  // A call without scoped entries: no http(s) URL passes, data: URLs still do.
  const std::vector<const shell::GrantEntry*> unscoped;
  auto* ext = &extension();
  const auto b64 = fetch_all(get("data:application/json;base64,eyJhIjoxfQ=="), ext, unscoped);
  ASSERT_TRUE(b64) << b64.error();
  EXPECT_EQ(b64->meta["status"], 200);
  EXPECT_EQ(b64->meta["statusText"], "OK");
  EXPECT_EQ(b64->meta["url"], "data:application/json;base64,eyJhIjoxfQ==");
  EXPECT_EQ(b64->meta["headers"], Json::array({Json::array({"content-type", "application/json"})}));
  EXPECT_EQ(b64->body, "{\"a\":1}");

  const auto percent = fetch_all(get("data:,a%20b"), ext, unscoped);
  ASSERT_TRUE(percent) << percent.error();
  EXPECT_EQ(percent->meta["headers"][0][1], "text/plain;charset=US-ASCII");
  EXPECT_EQ(percent->body, "a b");
  EXPECT_EQ(error_of(fetch(get(url("/hello")), ext, unscoped)),
            "url not allowed on the configured scope: " + url("/hello"));
}

TEST_F(HttpExtensionTest, CertificatesAreAlwaysVerified) {
  auto ext = make_extension(table_, std::string());
  const auto fetched = fetch_all(get(url("/hello")), ext.get());
  ASSERT_FALSE(fetched);
  EXPECT_NE(fetched.error().find("certificate"), std::string::npos) << fetched.error();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpExtensionTest, CookiesSurviveARestart) {
  {
    auto first = make_extension(table_);
    ASSERT_TRUE(fetch_all(get(url("/set-cookie")), first.get()));
    // Within the session both cookies go back.
    ASSERT_TRUE(fetch_all(get(url("/echo")), first.get()));
    const std::string cookie = server_.requests().back().header("cookie");
    EXPECT_NE(cookie.find("kept=abc"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("session=1"), std::string::npos) << cookie;
  }
  const auto folder = CacheHome::dir_ / identifier_;
  struct stat st {};
  ASSERT_EQ(stat((folder / ".cookies").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = make_extension(table_);
  ASSERT_TRUE(fetch_all(get(url("/echo")), second.get()));
  const std::string cookie = server_.requests().back().header("cookie");
  EXPECT_EQ(cookie, "kept=abc");  // the session cookie ended with the first run
}

TEST_F(HttpExtensionTest, CookieFileIsCreatedAtInit) {
  auto ext = make_extension(table_);
  struct stat st {};
  ASSERT_EQ(stat((CacheHome::dir_ / identifier_ / ".cookies").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HttpExtensionTest, Socks5ProxiesGetTheHostNameOrTheAddress) {
  struct Case {
    std::string scheme;
    std::uint8_t address_type;
    std::string host;
  };
  const Case cases[] = {{"socks5h", 3, "localhost"}, {"socks5", 1, "127.0.0.1"}};
  for (const auto& c : cases) {
    http_test::Socks5Recorder socks(server_.port());
    const std::string proxy = c.scheme + "://127.0.0.1:" + std::to_string(socks.port());
    const auto fetched = fetch_all(get(url("/hello"), {{"proxy", {{"all", proxy}}}}));
    ASSERT_TRUE(fetched) << c.scheme << ": " << fetched.error();
    EXPECT_EQ(fetched->body, "hello");
    const auto requests = socks.requests();
    ASSERT_EQ(requests.size(), 1u) << c.scheme;
    EXPECT_EQ(requests[0].address_type, c.address_type) << c.scheme;
    EXPECT_EQ(requests[0].host, c.host) << c.scheme;
    EXPECT_EQ(requests[0].port, server_.port()) << c.scheme;
  }
}

TEST_F(HttpExtensionTest, SchemeProxyOverridesAllAndBasicAuthReachesTheProxy) {
  http_test::Socks5Recorder socks(server_.port(),
                                  std::pair{std::string("user"), std::string("pw")});
  const Json proxy = {{"all", "socks5h://127.0.0.1:" + std::to_string(closed_port())},
                      {"https",
                       {{"url", "socks5h://127.0.0.1:" + std::to_string(socks.port())},
                        {"basicAuth", {{"username", "user"}, {"password", "pw"}}}}}};
  const auto fetched = fetch_all(get(url("/hello"), {{"proxy", proxy}}));
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_EQ(socks.requests().size(), 1u);
  EXPECT_EQ(socks.requests()[0].username, "user");
  EXPECT_EQ(socks.requests()[0].host, "localhost");

  // The "all" proxy is down: a request that uses it fails, and says so.
  const auto down = fetch_all(get(url("/hello"), {{"proxy", {{"all", proxy["all"]}}}}));
  ASSERT_FALSE(down);
  EXPECT_TRUE(server_.requests().size() == 1u);
}

}  // namespace
