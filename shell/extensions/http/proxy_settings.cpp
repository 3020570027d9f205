#include "shell/extensions/http/proxy_settings.hpp"

#include "shell/extensions/http/http_url.hpp"

namespace shell::http {
namespace {

// default_port is used when the proxy URL gives none.
struct SchemeRule {
  std::string_view scheme;
  ProxyKind kind;
  std::string_view default_port;
};

// Matched against the lower-cased scheme; "socks5h" selects the variant that has the proxy resolve
// host names.
constexpr SchemeRule kSchemes[] = {
    {"http", ProxyKind::http, "80"},       {"https", ProxyKind::https, "443"},
    {"socks4", ProxyKind::socks4, "1080"}, {"socks4a", ProxyKind::socks4a, "1080"},
    {"socks5", ProxyKind::socks5, "1080"}, {"socks5h", ProxyKind::socks5_hostname, "1080"},
};

// libcurl hands out the host decoded: a '%' in it (and what cannot stand raw in a URL) is
// encoded again, or reading the proxy URL would decode it a second time and reach another host.
std::string host_for_url(std::string_view host) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    // Every byte up to 0x20 counts, the controls and the space.
    if (c == '%' || c <= 0x20 || c == 0x7F) {
      out += '%';
      // High nibble, then low: '%' (0x25) becomes "%25" and a space (0x20) becomes "%20".
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// The proxy URL's credentials are never echoed: a rejection names the problem only.
std::expected<Proxy, std::string> parse_proxy_url(std::string text) {
  if (text.find("://") == std::string::npos) text.insert(0, "http://");
  CurlUrl u(curl_url());
  if (!u) return std::unexpected("out of memory");
  // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it does not itself support, so the socks
  // schemes get through and the table below decides.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::unexpected("invalid proxy: the proxy URL does not parse");
  // A missing scheme reads as empty, matches no rule and is refused as not supported.
  const std::string scheme = ascii_lower(curl_url_part(u.get(), CURLUPART_SCHEME).value_or(""));
  const SchemeRule* rule = nullptr;
  for (const auto& r : kSchemes)
    if (r.scheme == scheme) rule = &r;
  if (!rule) return std::unexpected("invalid proxy: scheme " + scheme + " not supported");
  const auto host = curl_url_part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected("invalid proxy: the proxy URL has no host");
  const auto port =
      curl_url_part(u.get(), CURLUPART_PORT).value_or(std::string(rule->default_port));

  Proxy proxy;
  proxy.kind = rule->kind;
  // Only scheme, host and port survive the rebuild; user info, path and query of the given text
  // are left out.
  proxy.url = scheme + "://" + host_for_url(*host) + ":" + port;
  // Decoded user and password from the URL; each stays nullopt when the URL has none.
  proxy.username = curl_url_part(u.get(), CURLUPART_USER, CURLU_URLDECODE);
  proxy.password = curl_url_part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  return proxy;
}

}  // namespace

std::expected<Proxy, std::string> read_proxy(const nlohmann::json& value) {
  // A plain URL text has no "basicAuth" or "noProxy".
  if (value.is_string()) return parse_proxy_url(value.get<std::string>());
  if (!value.is_object())
    return std::unexpected("invalid proxy: a proxy is a URL text or an object with \"url\"");
  const auto url = value.find("url");
  if (url == value.end() || !url->is_string())
    return std::unexpected("invalid proxy: \"url\" must be a string");
  auto proxy = parse_proxy_url(url->get<std::string>());
  if (!proxy) return proxy;

  // A null "basicAuth" counts as absent; a present one needs both strings and replaces any
  // credentials from the URL.
  if (const auto auth = value.find("basicAuth"); auth != value.end() && !auth->is_null()) {
    const auto user = auth->is_object() ? auth->find("username") : auth->end();
    const auto pass = auth->is_object() ? auth->find("password") : auth->end();
    if (!auth->is_object() || user == auth->end() || !user->is_string() || pass == auth->end() ||
        !pass->is_string())
      return std::unexpected(
          "invalid proxy: \"basicAuth\" must be an object with string \"username\" and "
          "\"password\"");
    proxy->username = user->get<std::string>();
    proxy->password = pass->get<std::string>();
  }
  // A null "noProxy" also counts as absent and leaves the empty default.
  if (const auto no_proxy = value.find("noProxy");
      no_proxy != value.end() && !no_proxy->is_null()) {
    if (!no_proxy->is_string())
      return std::unexpected("invalid proxy: \"noProxy\" must be a string");
    proxy->no_proxy = no_proxy->get<std::string>();
  }
  return proxy;
}

std::expected<ProxySettings, std::string> read_proxy_settings(const nlohmann::json& value) {
  ProxySettings settings;
  // Null gives all three slots empty, a direct connection.
  if (value.is_null()) return settings;
  if (!value.is_object()) return std::unexpected("invalid proxy: \"proxy\" must be an object");
  // The keys are read in the order "all", "http", "https" and the first bad one ends the read; any
  // other key is ignored.
  for (auto [key, slot] : {std::pair{"all", &settings.all}, std::pair{"http", &settings.http},
                           std::pair{"https", &settings.https}}) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    auto proxy = read_proxy(*it);
    if (!proxy) return std::unexpected(proxy.error());
    *slot = std::move(*proxy);
  }
  return settings;
}

// A scheme-specific slot wins over "all"; any scheme other than "http" or "https" can only get
// "all".
const Proxy* select_proxy(const ProxySettings& settings, std::string_view scheme) {
  if (scheme == "http" && settings.http) return &*settings.http;
  if (scheme == "https" && settings.https) return &*settings.https;
  if (settings.all) return &*settings.all;
  return nullptr;
}

}  // namespace shell::http
