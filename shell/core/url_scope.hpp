#pragma once
// The URL scope of the HTTP extension's requests: the allow and deny lists of the scopes that a
// call's grant entries name, with the extension's global scope, parsed into URL patterns; and
// the verdict on one URL.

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
std::expected<void, std::string> check_url(const ResolvedScope& scope, std::string_view url);
std::expected<void, std::string> check_url(const ResolvedScope& scope, const UrlParts& url,
                                           std::string_view url_text);

std::string url_not_allowed_message(std::string_view url);

// resolve_scope, then check_url: the check for an http(s) URL (a fetch or a redirect target).
std::expected<void, std::string> check_scoped_url(const PermissionTable& table,
                                                  std::span<const GrantEntry* const> grants,
                                                  std::string_view extension, std::string_view url);

enum class FetchScheme { network, data };

// "http" and "https" go to the network under the scope, "data" is answered without it; any
// other scheme is refused with "scheme " + scheme + " not supported".
std::expected<FetchScheme, std::string> fetch_scheme(std::string_view url);

// The whole check of a fetch URL (and of each redirect target): the scope of the call's
// entries, then the scheme, then the verdict.
std::expected<FetchScheme, std::string> check_fetch_url(const PermissionTable& table,
                                                        std::span<const GrantEntry* const> grants,
                                                        std::string_view extension,
                                                        std::string_view url);

}  // namespace shell
