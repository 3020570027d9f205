#pragma once
// The page's request, read from the "clientConfig" argument of "fetch".

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/extensions/http/proxy_settings.hpp"

namespace shell::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uint32_t kDefaultMaxRedirections = 10;

struct FetchRequest {
  std::string method = "GET";
  std::string url;  // as the page gave it
  HeaderList headers;
  std::optional<std::string> body;  // decoded bytes
  std::optional<long> connect_timeout_ms;
  std::uint32_t max_redirections = kDefaultMaxRedirections;
  ProxySettings proxy;
};

// {method, url, headers: [[name, value], ...], data: base64 or null, connectTimeout?,
// maxRedirections?, proxy?, danger?}. Any "danger" object is refused with "dangerous settings
// used but are not enabled".
std::expected<FetchRequest, std::string> read_fetch_request(const nlohmann::json& client_config);

// The "rid" argument of a call on an open request or body: a non-negative integer (a float
// only when it is one exactly); otherwise "invalid arguments for " + command + ": rid must be a
// non-negative integer".
std::expected<std::uint64_t, std::string> read_rid(const CommandCall& call,
                                                   std::string_view command);

}  // namespace shell::http
