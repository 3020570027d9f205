#pragma once
// The page's "proxy" request option, read into what libcurl needs.
//
// Keys "all", "http" and "https". The proxy of a request is the one of its URL's scheme
// ("http" or "https") when that key is set, otherwise "all", otherwise none; it is chosen
// again for every redirect hop, since a hop can change the scheme.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace shell::http {

enum class ProxyKind { http, https, socks4, socks4a, socks5, socks5_hostname };

struct Proxy {
  ProxyKind kind = ProxyKind::http;
  std::string url;  // "scheme://host:port", the port always explicit
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string no_proxy;  // comma-separated hosts that bypass the proxy; empty: none
};

struct ProxySettings {
  std::optional<Proxy> all;
  std::optional<Proxy> http;
  std::optional<Proxy> https;
};

// `value` is the option's JSON value (an object); null reads as no proxy.
std::expected<ProxySettings, std::string> read_proxy_settings(const nlohmann::json& value);

// One proxy value: a URL text, or {url, basicAuth?: {username, password}, noProxy?}.
std::expected<Proxy, std::string> read_proxy(const nlohmann::json& value);

// The proxy for a request to a URL of `scheme`, or null for a direct connection.
const Proxy* select_proxy(const ProxySettings& settings, std::string_view scheme);

}  // namespace shell::http
