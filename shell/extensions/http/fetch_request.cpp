/*
 * Checks the page's fetch arguments and builds a FetchRequest from them. read_fetch_request reads
 * the clientConfig object one member at a time and returns the first problem found as an "invalid
 * arguments for fetch" message. A member that is missing or null gets a default: method GET, no
 * headers, no body, and FetchRequest's own timeout and redirection values. Counts and request ids
 * are accepted as unsigned, non-negative signed, or whole non-negative floating JSON numbers.
 * read_rid separately extracts the "rid" member from a command call's arguments.
 */
#include "shell/extensions/http/fetch_request.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "shell/extensions/http/base64.hpp"

namespace shell::http {
namespace {

using nlohmann::json;

bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

std::string_view trim_http_whitespace(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::unexpected<std::string> bad(std::string detail) {
  return std::unexpected("invalid arguments for fetch: " + std::move(detail));
}

const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  // A member that is present but null counts as absent, so {"method": null} gives GET.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::expected<std::string, std::string> read_method(const json* value) {
  if (!value) return std::string("GET");
  if (!value->is_string()) return bad("clientConfig.method must be a string");
  std::string method = value->get<std::string>();
  if (!is_token(method)) return bad("clientConfig.method is not a valid HTTP method");
  // As the web platform does: the common methods in any letter case, others as given.
  const std::string up = upper(method);
  for (std::string_view m : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"})
    if (up == m) return up;
  return method;
}

// Header values are never echoed in a rejection: they may carry credentials.
std::expected<HeaderList, std::string> read_headers(const json* value) {
  HeaderList headers;
  if (!value) return headers;
  if (!value->is_array()) return bad("clientConfig.headers must be a list of [name, value]");
  for (const auto& pair : *value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return bad("clientConfig.headers must be a list of [name, value]");
    const std::string name = pair[0].get<std::string>();
    if (!is_token(name)) return bad("invalid header name " + name);
    const std::string raw = pair[1].get<std::string>();
    // Spaces, tabs, CR and LF are trimmed from both ends first, so only those inside the value, or
    // a NUL anywhere, are refused.
    const std::string_view v = trim_http_whitespace(raw);
    // The explicit length 3 keeps the NUL in the set; without it, the literal would end at its
    // first character.
    if (v.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
      return bad("invalid value of header " + name);
    headers.emplace_back(name, std::string(v));
  }
  return headers;
}

std::expected<std::optional<std::uint64_t>, std::string> read_count(const json* value,
                                                                    const char* what) {
  if (!value) return std::nullopt;
  // Negative integers fail both integer checks, and a float must be whole: 3.0 gives 3, while 3.5
  // and -1 are refused.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // The 1e15 bound keeps the value within the integers a double holds exactly and well inside
    // uint64.
    if (d >= 0 && d == std::floor(d) && d < 1e15) return static_cast<std::uint64_t>(d);
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return bad(std::string("clientConfig.") + what + " must be a non-negative integer");
}

}  // namespace

std::expected<FetchRequest, std::string> read_fetch_request(const json& client_config) {
  if (!client_config.is_object()) return bad("clientConfig must be an object");
  // Any non-null "danger" member refuses the whole request, whatever its value.
  if (member(client_config, "danger"))
    return std::unexpected("dangerous settings used but are not enabled");

  FetchRequest request;
  auto method = read_method(member(client_config, "method"));
  if (!method) return std::unexpected(method.error());
  request.method = std::move(*method);

  const json* url = member(client_config, "url");
  if (!url || !url->is_string()) return bad("clientConfig.url must be a string");
  request.url = url->get<std::string>();

  auto headers = read_headers(member(client_config, "headers"));
  if (!headers) return std::unexpected(headers.error());
  request.headers = std::move(*headers);

  if (const json* data = member(client_config, "data")) {
    if (!data->is_string()) return bad("clientConfig.data must be a base64 string or null");
    auto body = base64_decode(data->get_ref<const std::string&>());
    if (!body) return bad("clientConfig.data is not valid base64");
    request.body = std::move(*body);
  }

  auto timeout = read_count(member(client_config, "connectTimeout"), "connectTimeout");
  if (!timeout) return std::unexpected(timeout.error());
  // Values above long's maximum are clamped rather than refused.
  if (*timeout)
    request.connect_timeout_ms =
        static_cast<long>(std::min<std::uint64_t>(**timeout, std::numeric_limits<long>::max()));

  auto redirects = read_count(member(client_config, "maxRedirections"), "maxRedirections");
  if (!redirects) return std::unexpected(redirects.error());
  // Example: 5000000000 is clamped to 4294967295.
  if (*redirects)
    request.max_redirections = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(**redirects, std::numeric_limits<std::uint32_t>::max()));

  if (const json* proxy = member(client_config, "proxy")) {
    auto settings = read_proxy_settings(*proxy);
    if (!settings) return std::unexpected(settings.error());
    request.proxy = std::move(*settings);
  }
  return request;
}

std::expected<std::uint64_t, std::string> read_rid(const CommandCall& call,
                                                   std::string_view command) {
  const auto fail = [&] {
    return std::unexpected("invalid arguments for " + std::string(command) +
                           ": rid must be a non-negative integer");
  };
  // call.args must hold a Json object that contains "rid"; any other shape gets the same message.
  const Json* args = std::get_if<Json>(&call.args);
  if (!args || !args->is_object()) return fail();
  const auto rid = args->find("rid");
  if (rid == args->end()) return fail();
  if (rid->is_number_unsigned()) return rid->get<std::uint64_t>();
  if (rid->is_number_integer() && rid->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(rid->get<std::int64_t>());
  if (rid->is_number_float()) {
    const double d = rid->get<double>();
    // 2^53 is where doubles stop representing every integer, so a float rid must lie below it and
    // be whole: 7.0 gives 7, while 7.5 is refused.
    if (d >= 0 && d < 9007199254740992.0 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
      return static_cast<std::uint64_t>(d);
  }
  return fail();
}

}  // namespace shell::http
