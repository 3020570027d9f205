/*
 * Turns a call's configured scopes into allow and deny URL patterns and decides whether a fetch
 * URL may proceed. resolve_scope goes through the scope ids of the grant entries and then the
 * extension's global scope. Each scope's JSON lists are parsed once, and the result is cached in
 * the table's store, error included, while the table lock is held. The ResolvedScope it returns
 * only points into those stores. check_fetch_url sorts URLs by scheme, skips building the URL
 * record for simple absolute URLs, otherwise parses against an optional base, and sends http(s)
 * URLs to check_url, where a deny match outranks an allow match.
 */
#include "shell/core/url_scope.hpp"

namespace shell {
namespace {

std::string invalid_pattern_message(std::string_view text, std::string_view reason) {
  std::string message = "`";
  message += text;
  message += "` is not a valid URL pattern: ";
  message += reason;
  return message;
}

// Only an object with a string "url" member is accepted. Anything else, such as a bare string or
// an object without "url", fails, with its dump() as the quoted text.
std::expected<UrlPattern, std::string> parse_scope_value(const Json& value) {
  if (value.is_object()) {
    const auto url = value.find("url");
    if (url != value.end() && url->is_string())
      return parse_scope_pattern(url->get_ref<const std::string&>());
  }
  return std::unexpected(invalid_pattern_message(value.dump(),
                                                 "a scope value must be an object "
                                                 "with a \"url\" string"));
}

// Stops at the first pattern that fails. The allow list is parsed before the deny list, so an
// error in allow is reported even if deny also has one.
std::expected<ParsedScope, std::string> parse_lists(const ScopeLists& lists) {
  ParsedScope parsed;
  for (const auto& value : lists.allow) {
    auto pattern = parse_scope_value(value);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    parsed.allow.push_back(std::move(*pattern));
  }
  for (const auto& value : lists.deny) {
    auto pattern = parse_scope_value(value);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    parsed.deny.push_back(std::move(*pattern));
  }
  return parsed;
}

// Fills the store on first use; the error when the scope does not parse.
const std::string* add_scope(ScopeStore& store, const ScopeLists& lists, ResolvedScope& out) {
  // The expected is cached whether or not it holds an error, so a bad scope is parsed only once
  // and later calls return a pointer to the same stored error. The pattern pointers stay valid
  // because parsed is assigned only while it is empty.
  if (!store.parsed) store.parsed = parse_lists(lists);
  if (!*store.parsed) return &store.parsed->error();
  for (const auto& pattern : (*store.parsed)->allow) out.allow.push_back(&pattern);
  for (const auto& pattern : (*store.parsed)->deny) out.deny.push_back(&pattern);
  return nullptr;
}

// The scheme as the URL parser would read it, without parsing the rest.
std::string scheme_of(std::string_view url) {
  if (const auto colon = url.find(':'); colon != std::string_view::npos && colon < 8) {
    const auto written = url.substr(0, colon);
    if (written == "https" || written == "http" || written == "data") return std::string(written);
  }
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  std::string scheme;
  for (char c : url) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (c == ':') return scheme;
    if (!(alpha || (other && !scheme.empty()))) return {};
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return {};
}

}  // namespace

std::expected<UrlPattern, std::string> parse_scope_pattern(std::string_view text) {
  auto init = parse_url_pattern_string(text);
  if (!init) return std::unexpected(invalid_pattern_message(text, init.error()));
  if (!init->protocol)
    return std::unexpected(invalid_pattern_message(text, "a relative pattern needs a base URL"));
  // Missing or empty query and fragment become "*", and a path of "/" becomes "*" as well, so such
  // a pattern matches every path on its host. A path like "/api" is kept as written.
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto pattern = UrlPattern::create(*init);
  if (!pattern) return std::unexpected(invalid_pattern_message(text, pattern.error()));
  return pattern;
}

std::expected<ResolvedScope, std::string> resolve_scope(const PermissionTable& table,
                                                        std::span<const GrantEntry* const> grants,
                                                        std::string_view extension) {
  ResolvedScope scope;
  // The caches are filled during this call, so the lock covers both the lookups and the
  // insertions. The returned pointers remain in use after the lock is released.
  std::lock_guard guard(table.lock.mutex());
  for (const GrantEntry* entry : grants) {
    // An entry with no scope id, or with an id that has no http_scope lists, contributes nothing.
    if (!entry || !entry->scope_id) continue;
    const auto lists = table.http_scope.find(*entry->scope_id);
    if (lists == table.http_scope.end()) continue;
    if (auto error = add_scope(table.scope_cache[*entry->scope_id], lists->second, scope))
      return std::unexpected(*error);
  }
  if (const auto lists = table.global_scope.find(extension); lists != table.global_scope.end()) {
    auto store = table.global_scope_store.find(extension);
    if (store == table.global_scope_store.end())
      store = table.global_scope_store.emplace(std::string(extension), ScopeStore{}).first;
    if (auto error = add_scope(store->second, lists->second, scope)) return std::unexpected(*error);
  }
  return scope;
}

std::string url_not_allowed_message(std::string_view url) {
  return "url not allowed on the configured scope: " + std::string(url);
}

std::expected<void, std::string> check_url(const ResolvedScope& scope, const UrlParts& url,
                                           std::string_view url_text) {
  // Deny patterns are checked first, so a URL matched by both lists is refused. An empty scope
  // refuses every URL.
  for (const UrlPattern* pattern : scope.deny)
    if (pattern->test(url)) return std::unexpected(url_not_allowed_message(url_text));
  for (const UrlPattern* pattern : scope.allow)
    if (pattern->test(url)) return {};
  return std::unexpected(url_not_allowed_message(url_text));
}

std::expected<FetchTarget, std::string> check_fetch_url(const ResolvedScope& scope,
                                                        std::string_view url,
                                                        std::string_view base) {
  // The common form (a lower-case host, no port, a path that needs no change) is its own
  // serialisation: judged without building the URL record.
  if (base.empty()) {
    if (const auto simple = simple_url_parts(url);
        simple && simple->host.data() + simple->host.size() < url.data() + url.size() &&
        simple->host.data()[simple->host.size()] == '/') {
      FetchTarget target;
      if (simple->scheme == "https")
        target.scheme = FetchScheme::https;
      else if (simple->scheme == "http")
        target.scheme = FetchScheme::http;
      else
        return std::unexpected("scheme " + std::string(simple->scheme) + " not supported");
      if (auto verdict = check_url(scope, *simple, url); !verdict)
        return std::unexpected(std::move(verdict.error()));
      target.url = url;
      target.host = simple->host;
      // This form never has a port, so the scheme's default port is used.
      target.port = target.scheme == FetchScheme::https ? 443 : 80;
      return target;
    }
  }
  std::optional<Url> base_url;
  // A base that does not parse refuses the request, even if the URL is a data URL.
  if (!base.empty() && !(base_url = parse_url(base)))
    return std::unexpected(url_not_allowed_message(url));
  const std::optional<Url> parsed = parse_url(url, base_url ? &*base_url : nullptr);
  const std::string scheme = parsed ? parsed->scheme : scheme_of(url);
  FetchTarget target;
  // A data URL gets no scope check, no host and no port, and keeps the text exactly as given.
  if (scheme == "data") {
    target.url = url;
    return target;
  }
  if (scheme == "https")
    target.scheme = FetchScheme::https;
  else if (scheme == "http")
    target.scheme = FetchScheme::http;
  else if (!scheme.empty())
    return std::unexpected("scheme " + scheme + " not supported");
  // Without a scheme the text cannot match the scope either.
  if (!parsed) return std::unexpected(url_not_allowed_message(url));
  if (auto verdict = check_url(scope, parsed->parts(), url); !verdict)
    return std::unexpected(std::move(verdict.error()));
  // The network receives the parser's serialisation, not the text as given.
  target.url = parsed->href();
  target.host = parsed->host;
  target.port = parsed->port.value_or(target.scheme == FetchScheme::https ? 443 : 80);
  return target;
}

std::expected<FetchTarget, std::string> check_fetch_url(const PermissionTable& table,
                                                        std::span<const GrantEntry* const> grants,
                                                        std::string_view extension,
                                                        std::string_view url,
                                                        std::string_view base) {
  // The scope is resolved on every call, and a scope that fails to parse is reported before the
  // URL is looked at.
  auto scope = resolve_scope(table, grants, extension);
  if (!scope) return std::unexpected(std::move(scope.error()));
  return check_fetch_url(*scope, url, base);
}

}  // namespace shell
