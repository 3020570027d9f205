// The options a page passes to "fetch" (with its proxy settings), the "rid" of the calls on an
// open request, and the options of "notify", all read from arbitrary JSON. Checked: a request
// read from options re-serialises to options that read back to the same request; proxies are
// "scheme://host:port" of a known scheme and read back to themselves; a refusal has one of the
// commands' forms and never echoes a header value or a proxy password; a rid is taken exactly
// when the value is a non-negative integer; notify takes exactly string-or-null fields.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/extensions/http/base64.hpp"
#include "shell/extensions/http/fetch_request.hpp"
#include "shell/extensions/notification/notify_request.hpp"

namespace {

using nlohmann::json;
using namespace shell::http;

// Prints the input as compact JSON and aborts so the fuzzer keeps the case; the replace handler
// turns invalid UTF-8 into U+FFFD, because a plain dump would throw on the arbitrary strings the
// fuzzer builds.
[[noreturn]] void fail(const char* what, const json& input) {
  std::fprintf(stderr, "fetch_options_fuzzer: %s: %s\n", what,
               input.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::abort();
}

// The secrets a refusal must not repeat: header values and proxy passwords, long enough not to
// turn up by chance, and not part of any name or fixed text the refusal may hold.
void collect_secrets(const json& value, std::vector<std::string>& secrets, bool header = false) {
  // Only the second item of a two-item array reached through a "headers" key counts as a header
  // value; the name in the first item is not a secret.
  if (header && value.is_array() && value.size() == 2 && value[1].is_string())
    secrets.push_back(value[1].get<std::string>());
  // A "password" string on an object at any depth is collected, so basicAuth passwords under
  // "all", "http" or "https" are all covered.
  if (value.is_object()) {
    if (const auto p = value.find("password"); p != value.end() && p->is_string())
      secrets.push_back(p->get<std::string>());
    // Each key sets the flag afresh, so it is true only for the value directly under "headers" and
    // is cleared again below any other key.
    for (const auto& [key, item] : value.items()) collect_secrets(item, secrets, key == "headers");
  } else if (value.is_array()) {
    // Arrays pass the flag on unchanged, which is how each [name, value] pair inside the headers
    // list is reached.
    for (const auto& item : value) collect_secrets(item, secrets, header);
  }
}

// Every text a refusal is made of, bar the names it quotes.
constexpr std::string_view kFixedTexts =
    "invalid arguments for fetch: clientConfig must be an object|dangerous settings used but are "
    "not enabled|clientConfig.method must be a string|clientConfig.method is not a valid HTTP "
    "method|clientConfig.url must be a string|clientConfig.headers must be a list of [name, "
    "value]|invalid header name |invalid value of header |clientConfig.data must be a base64 "
    "string or null|clientConfig.data is not valid base64|clientConfig.connectTimeout must be a "
    "non-negative integer|clientConfig.maxRedirections must be a non-negative integer|invalid "
    "proxy: \"proxy\" must be an object|a proxy is a URL text or an object with \"url\"|\"url\" "
    "must be a string|the proxy URL does not parse|scheme  not supported|the proxy URL has no "
    "host|\"basicAuth\" must be an object with string \"username\" and \"password\"|\"noProxy\" "
    "must be a string|out of memory";

// What a refusal may quote: header names, and the scheme of a proxy URL.
void collect_quotable(const json& value, std::string& out) {
  // Strings are joined with '|' so that a secret found here must lie within one quotable text.
  if (value.is_string()) out += value.get<std::string>() + "|";
  // Only keys named headers, proxy, all, http, https or url are followed; array elements are keyed
  // by their index and so are never followed here.
  if (value.is_structured())
    for (const auto& [key, item] : value.items()) {
      if (key == "headers" && item.is_array()) {
        for (const auto& pair : item)
          if (pair.is_array() && !pair.empty() && pair[0].is_string())
            out += pair[0].get<std::string>() + "|";
      } else if (key == "proxy" || key == "all" || key == "http" || key == "https" ||
                 key == "url") {
        collect_quotable(item, out);
      }
    }
}

// A secret counts as echoed only if it has at least 6 characters, occurs in the refusal, and
// occurs in no quotable text. For example, the password "method" is skipped because
// "clientConfig.method" is fixed text.
void check_no_echo(const std::string& error, const json& input) {
  std::vector<std::string> secrets;
  collect_secrets(input, secrets);
  std::string quotable(kFixedTexts);
  collect_quotable(input, quotable);
  for (const auto& secret : secrets)
    if (secret.size() >= 6 && error.find(secret) != std::string::npos &&
        quotable.find(secret) == std::string::npos)
      fail("a refusal that repeats a header value or password", input);
}

// Only these seven names are folded to upper case: "patch" is expected as "PATCH", while "Foo"
// must stay "Foo".
bool common_method(std::string_view m) {
  for (std::string_view c : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"})
    if (m == c) return true;
  return false;
}

// ASCII-only upper-casing, so non-ASCII bytes are left untouched.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Builds the object form of a proxy; basicAuth is written only when both credentials are set, and
// noProxy only when it is non-empty.
json proxy_json(const Proxy& p) {
  json out = {{"url", p.url}};
  if (p.username && p.password)
    out["basicAuth"] = {{"username", *p.username}, {"password", *p.password}};
  if (!p.no_proxy.empty()) out["noProxy"] = p.no_proxy;
  return out;
}

void check_proxy(const Proxy& p, const json& input) {
  static const std::regex form("^(http|https|socks4|socks4a|socks5|socks5h)://.+:[0-9]+$");
  if (!std::regex_match(p.url, form)) fail("a proxy URL of another form", input);
  const std::string scheme = p.url.substr(0, p.url.find(':'));
  const ProxyKind kinds[] = {ProxyKind::http,    ProxyKind::https,  ProxyKind::socks4,
                             ProxyKind::socks4a, ProxyKind::socks5, ProxyKind::socks5_hostname};
  const char* schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  // Each scheme must map to its own kind; "socks5h" maps to socks5_hostname.
  for (int i = 0; i < 6; ++i)
    if (scheme == schemes[i] && p.kind != kinds[i]) fail("a proxy kind of another scheme", input);
  const auto again = read_proxy(proxy_json(p));
  if (!again) fail("a proxy that does not read back", input);
  if (again->url != p.url || again->kind != p.kind || again->no_proxy != p.no_proxy)
    fail("a proxy that reads back otherwise", input);
  // Credentials are compared only when the original had both, matching what proxy_json writes.
  if (p.username && p.password && (again->username != p.username || again->password != p.password))
    fail("proxy credentials that read back otherwise", input);
}

// Every proxy slot that is set must pass check_proxy before selection is tested.
void check_settings(const ProxySettings& s, const json& input) {
  for (const auto* p : {&s.all, &s.http, &s.https})
    if (*p) check_proxy(**p, input);
  const Proxy* http = select_proxy(s, "http");
  const Proxy* https = select_proxy(s, "https");
  const Proxy* other = select_proxy(s, "ftp");
  // The scheme's own entry wins, then "all"; "ftp" has no own slot, so it can only get "all".
  // Addresses are compared, so select_proxy must point into `s` itself.
  if (http != (s.http  ? &*s.http
               : s.all ? &*s.all
                       : nullptr) ||
      https != (s.https ? &*s.https
                : s.all ? &*s.all
                        : nullptr) ||
      other != (s.all ? &*s.all : nullptr))
    fail("a proxy chosen for another scheme", input);
}

// Re-serialises a request in the option names the reader takes. The body goes back to base64, and
// connectTimeout is written only when set. The proxy is always written as an object, possibly an
// empty one.
json request_json(const FetchRequest& r) {
  json headers = json::array();
  for (const auto& [name, value] : r.headers) headers.push_back({name, value});
  json out = {{"method", r.method},
              {"url", r.url},
              {"headers", headers},
              {"maxRedirections", r.max_redirections}};
  out["data"] = r.body ? json(base64_encode(*r.body)) : json(nullptr);
  if (r.connect_timeout_ms) out["connectTimeout"] = *r.connect_timeout_ms;
  json proxy = json::object();
  if (r.proxy.all) proxy["all"] = proxy_json(*r.proxy.all);
  if (r.proxy.http) proxy["http"] = proxy_json(*r.proxy.http);
  if (r.proxy.https) proxy["https"] = proxy_json(*r.proxy.https);
  out["proxy"] = proxy;
  return out;
}

void check_fetch(const json& input) {
  const auto request = read_fetch_request(input);
  if (!request) {
    const std::string& e = request.error();
    // Exactly three refusal forms are accepted: the two prefixes and the fixed text about
    // dangerous settings.
    if (!e.starts_with("invalid arguments for fetch: ") && !e.starts_with("invalid proxy: ") &&
        e != "dangerous settings used but are not enabled")
      fail("a refusal of another form", input);
    check_no_echo(e, input);
    return;
  }
  const FetchRequest& r = *request;
  // Any accepted request with a non-null "danger" fails the run, so danger settings must always be
  // refused here.
  if (input.contains("danger") && !input["danger"].is_null()) fail("danger taken", input);
  const json* method = input.contains("method") ? &input["method"] : nullptr;
  if (!method || method->is_null()) {
    if (r.method != "GET") fail("a default method other than GET", input);
  } else {
    // get<std::string> throws on a non-string, so this relies on an accepted request having a
    // string method; the same holds for "url" below.
    const std::string given = method->get<std::string>();
    if (r.method != (common_method(upper(given)) ? upper(given) : given))
      fail("a method changed otherwise than by case", input);
  }
  if (r.url != input["url"].get<std::string>()) fail("another URL", input);
  for (const auto& [name, value] : r.headers) {
    // The explicit length keeps NUL in the set; a plain literal would end at the '\0'.
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos ||
        (!value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '\t' ||
                            value.back() == '\t')))
      fail("a header value untrimmed or holding CR, LF or NUL", input);
  }
  const auto data = input.find("data");
  // A body must exist exactly when "data" is present and non-null, and must equal that text's
  // base64 decoding.
  if ((data != input.end() && !data->is_null()) != r.body.has_value() ||
      (r.body && base64_decode(data->get<std::string>()) != r.body))
    fail("another body", input);
  // An absent or null limit must fall back to kDefaultMaxRedirections.
  const auto redirects = input.find("maxRedirections");
  if ((redirects == input.end() || redirects->is_null()) &&
      r.max_redirections != kDefaultMaxRedirections)
    fail("another default redirect limit", input);
  check_settings(r.proxy, input);

  // The re-read request must match field by field, and its own serialisation must equal the first
  // one, a fixed point after one pass; proxies are compared only through that JSON equality.
  const json again_input = request_json(r);
  const auto again = read_fetch_request(again_input);
  if (!again) fail("a request that does not read back", again_input);
  if (again->method != r.method || again->url != r.url || again->headers != r.headers ||
      again->body != r.body || again->connect_timeout_ms != r.connect_timeout_ms ||
      again->max_redirections != r.max_redirections || request_json(*again) != again_input)
    fail("a request that reads back otherwise", again_input);
}

void check_rid(const json& args) {
  shell::CommandCall call;
  call.args = args;
  const auto rid = read_rid(call, "fetch_send");
  std::optional<std::uint64_t> expected;
  // Expected rids: any unsigned number, a signed one that is non-negative, or a float that is an
  // exact integer. For example 3.0 gives 3, while 3.5, -1 and 1e300 are refused, as are a missing
  // rid and non-object args.
  if (args.is_object() && args.contains("rid")) {
    const json& v = args["rid"];
    if (v.is_number_unsigned()) {
      expected = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      if (v.get<std::int64_t>() >= 0) expected = static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else if (v.is_number_float()) {
      // Exactly an integer, and one a double holds exactly (below 2^53).
      const double d = v.get<double>();
      if (std::isfinite(d) && d >= 0 && std::trunc(d) == d && d < 9007199254740992.0)
        expected = static_cast<std::uint64_t>(d);
    }
  }
  if (rid.has_value() != expected.has_value() || (rid && *rid != *expected))
    fail("a rid taken otherwise", args);
  // The refusal names the command passed to read_rid.
  if (!rid && rid.error() != "invalid arguments for fetch_send: rid must be a non-negative integer")
    fail("another rid refusal", args);
}

// The expected refusal is rebuilt independently. A non-object comes first, then the first of
// title, body, icon in that order that is neither null nor a string. For example
// {"body":1,"title":2} must be refused for title.
void check_notify(const json& options) {
  const auto request = shell::read_notify_request(options, "Parlimo");
  std::string refusal;
  // For a non-object the loop stops at once, because a refusal is already set.
  if (!options.is_object()) refusal = "invalid arguments for notify: options must be an object";
  for (const char* key : {"title", "body", "icon"}) {
    if (!refusal.empty()) break;
    const auto it = options.find(key);
    if (it != options.end() && !it->is_null() && !it->is_string())
      refusal = std::string("invalid arguments for notify: options.") + key + " must be a string";
  }
  if (!request) {
    if (request.error() != refusal) fail("another notify refusal", options);
    return;
  }
  if (!refusal.empty()) fail("notify options taken that should be refused", options);
  // A missing or null field falls back: the title to the app name, body and icon to empty.
  const auto text = [&](const char* key, const char* fallback) {
    const auto it = options.find(key);
    return it == options.end() || it->is_null() ? std::string(fallback) : it->get<std::string>();
  };
  if (request->app_name != "Parlimo" || request->summary != text("title", "Parlimo") ||
      request->body != text("body", "") || request->icon != text("icon", ""))
    fail("notify values taken otherwise", options);
}

}  // namespace

// allow_exceptions is false, so bad JSON yields a discarded value rather than a throw.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json input = json::parse(text, nullptr, false);
  if (input.is_discarded()) {
    // Text that is no JSON still makes a URL, a method and a proxy.
    const std::string s(text);
    // Input that is not JSON is still used as a string for the URL, the method and the "all"
    // proxy.
    input = {{"url", s}, {"method", s}, {"proxy", {{"all", s}}}};
  }
  check_fetch(input);
  if (input.is_object()) {
    // The same request checks also run on nested "options" and "clientConfig" objects.
    for (const char* key : {"options", "clientConfig"})
      if (input.contains(key)) check_fetch(input[key]);
    if (input.contains("proxy")) {
      // Proxy settings are also read on their own; besides the "invalid proxy: " prefix, only the
      // out-of-memory text is an accepted refusal.
      const auto settings = read_proxy_settings(input["proxy"]);
      if (settings)
        check_settings(*settings, input);
      else if (!settings.error().starts_with("invalid proxy: ") &&
               settings.error() != "out of memory")
        fail("a proxy refusal of another form", input);
    }
  }
  // The whole input is tried as the args, then wrapped as the rid value, so every JSON kind is
  // tried as a rid.
  check_rid(input);
  check_rid({{"rid", input}});
  check_notify(input);
  return 0;
}
