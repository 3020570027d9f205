#pragma once
// The URL scope of the HTTP extension's requests: the allow and deny lists of the scopes that a
// call's grant entries name, with the extension's global scope, parsed into URL patterns; and
// the verdict on one URL.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/permission_table.hpp"
#include "shell/core/url.hpp"
#include "shell/core/url_pattern.hpp"

namespace shell {

// Points into the table's stores, which live as long as the table.
struct ResolvedScope {
  std::vector<const UrlPattern*> allow;
  std::vector<const UrlPattern*> deny;
};

// Parses a scope's URL pattern with the scope defaults: an empty or missing query or fragment,
// and an empty, missing or "/" path, match anything. The error is
// "`" + text + "` is not a valid URL pattern: " + the reason.
std::expected<UrlPattern, std::string> parse_scope_pattern(std::string_view text);

// The lists of the entries' scopes followed by the extension's global scope. Each scope is
// parsed once, under the table's lock, and kept in its store.
std::expected<ResolvedScope, std::string> resolve_scope(const PermissionTable& table,
                                                        std::span<const GrantEntry* const> grants,
                                                        std::string_view extension);

// Refused when a deny pattern matches, allowed when an allow pattern matches, refused
// otherwise: "url not allowed on the configured scope: " + url.
std::expected<void, std::string> check_url(const ResolvedScope& scope, const UrlParts& url,
                                           std::string_view url_text);

std::string url_not_allowed_message(std::string_view url);

enum class FetchScheme { http, https, data };

// What a fetch (or one redirect hop) goes to.
struct FetchTarget {
  FetchScheme scheme = FetchScheme::data;
  // http(s): the URL parser's serialisation, the one text the network is handed; data: the
  // URL as given.
  std::string url;
  // http(s): the host as serialised and the port (the scheme's default when none is written).
  std::string host;
  std::uint16_t port = 0;

  bool network() const { return scheme != FetchScheme::data; }
  friend bool operator==(const FetchTarget&, const FetchTarget&) = default;
};

// The URL check of a fetch and of every redirect hop. `url` is read by the URL parser, against
// `base` (the current URL of a redirected request) when one is given. "http" and "https" URLs
// are judged by the scope on that reading and refused with
// "url not allowed on the configured scope: " + `url` as given, as is any text that does not
// parse; "data" URLs pass without the scope; any other scheme is refused with
// "scheme " + scheme + " not supported".
std::expected<FetchTarget, std::string> check_fetch_url(const ResolvedScope& scope,
                                                        std::string_view url,
                                                        std::string_view base = {});
// The same with the scope of the call's entries.
std::expected<FetchTarget, std::string> check_fetch_url(const PermissionTable& table,
                                                        std::span<const GrantEntry* const> grants,
                                                        std::string_view extension,
                                                        std::string_view url,
                                                        std::string_view base = {});

}  // namespace shell
