// URL Pattern: canonicalising components, and processing a URLPatternInit for a pattern.
#include "shell/core/url_pattern_steps.hpp"

namespace shell::url_pattern_detail {

// ---- Canonicalisation -------------------------------------------------------------------------

const Url& dummy_url() {
  // Parsed once as a function-local static. Each canonicaliser copies it and parses or sets only
  // its own component.
  static const Url url = *parse_url("https://dummy.invalid/");
  return url;
}

std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

// The value is checked by parsing a whole URL with it as the scheme, and the result comes back
// lowercased: "HTTP" gives "http". An empty value returns "" without parsing.
std::expected<std::string, std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = parse_url(std::string(value) + "://dummy.invalid/");
  if (!url) return std::unexpected("invalid protocol " + quoted(value));
  return url->scheme;
}

std::expected<std::string, std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  set_url_username(url, value);
  return url.username;
}

std::expected<std::string, std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  set_url_password(url, value);
  return url.password;
}

std::expected<std::string, std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  // Uses the hostname override, so a value with a port such as "h:1" is rejected.
  if (!parse_url_into(value, url, UrlState::hostname))
    return std::unexpected("invalid hostname " + quoted(value));
  return url.host;
}

// Nothing is parsed here: only hex digits, brackets and colons are accepted, and letters are
// lowercased, so "[::A]" gives "[::a]". The structure is not checked.
std::expected<std::string, std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':')
      return std::unexpected("invalid IPv6 hostname " + quoted(value));
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

std::expected<std::string, std::string> canonicalize_port(std::string_view value) {
  if (value.empty()) return std::string();
  // Without a protocol no port is any scheme's default.
  Url url = dummy_url();
  // With the scheme cleared, no port is dropped as a default: "443" stays "443". The port override
  // stops at the first non-digit.
  url.scheme.clear();
  if (!parse_url_into(value, url, UrlState::port))
    return std::unexpected("invalid port " + quoted(value));
  return url.port_text();
}

std::expected<std::string, std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // A value without a leading '/' gets the dummy segment "/-" so that it parses as path segments,
  // and the first two characters are cut off afterwards: "a/b" parses to "/-a/b" and returns
  // "a/b".
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  Url url = dummy_url();
  url.path.clear();
  // The result is not checked. Whatever path the parse produced is used.
  parse_url_into(modified, url, UrlState::path_start);
  if (leading_slash) return url.path;
  return url.path.size() < 2 ? std::string() : url.path.substr(2);
}

std::expected<std::string, std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  url.path.clear();
  // The opaque_path state encodes only C0 controls and turns a space before '?' or '#' into "%20".
  url.opaque_path = true;
  if (!parse_url_into(value, url, UrlState::opaque_path))
    return std::unexpected("invalid pathname " + quoted(value));
  return url.path;
}

std::expected<std::string, std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  // Under the query override, '#' stays in the query. The dummy URL is special, so the special
  // query set applies.
  url.query.emplace();
  parse_url_into(value, url, UrlState::query);
  return *url.query;
}

std::expected<std::string, std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  url.fragment.emplace();
  // The whole value becomes the fragment, encoded with `fragment_set`.
  parse_url_into(value, url, UrlState::fragment);
  return *url.fragment;
}

bool hostname_pattern_is_ipv6(std::string_view input) {
  // Compares code points rather than bytes, so a multi-byte first character counts as one.
  // Patterns starting with "[", "{[" or an escaped "\[" count as IPv6.
  const auto cps = to_code_points(input);
  if (cps.size() < 2) return false;
  if (cps[0] == '[') return true;
  if (cps[0] == '{' && cps[1] == '[') return true;
  return cps[0] == '\\' && cps[1] == '[';
}

bool matches_special_scheme(const Component& protocol) {
  // True when the protocol pattern can match any special scheme, for example "*" or one matching
  // "http".
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"})
    if (protocol.matches(scheme)) return true;
  return false;
}

// ---- Processing a URLPatternInit for a pattern ------------------------------------------------

bool is_absolute_pathname(std::string_view input) {
  if (input.empty()) return false;
  // Besides a plain '/', an escaped "\/" and a group opening "{/" also count as absolute.
  if (input[0] == '/') return true;
  if (input.size() < 2) return false;
  return (input[0] == '\\' && input[1] == '/') || (input[0] == '{' && input[1] == '/');
}

std::expected<UrlPatternInit, std::string> process_init(const UrlPatternInit& init) {
  UrlPatternInit result;
  std::optional<Url> base;
  const auto given = [](const std::optional<std::string>& field) { return field.has_value(); };
  if (init.base_url) {
    base = parse_url(*init.base_url);
    if (!base) return std::unexpected("invalid base URL " + quoted(*init.base_url));
    // Base values are escaped so that pattern syntax characters in them match literally.
    if (!given(init.protocol)) result.protocol = escape_pattern_string(base->scheme);
    if (!given(init.protocol) && !given(init.hostname))
      result.hostname = escape_pattern_string(base->host);
    if (!given(init.protocol) && !given(init.hostname) && !given(init.port))
      result.port = base->port_text();
    if (!given(init.protocol) && !given(init.hostname) && !given(init.port) &&
        !given(init.pathname))
      result.pathname = escape_pattern_string(base->pathname());
    if (!given(init.protocol) && !given(init.hostname) && !given(init.port) &&
        !given(init.pathname) && !given(init.search))
      result.search = escape_pattern_string(base->query.value_or(""));
    if (!given(init.protocol) && !given(init.hostname) && !given(init.port) &&
        !given(init.pathname) && !given(init.search) && !given(init.hash))
      result.hash = escape_pattern_string(base->fragment.value_or(""));
  }
  if (init.protocol) {
    std::string_view protocol = *init.protocol;
    // A trailing ':' is dropped: "https:" gives "https".
    if (protocol.ends_with(':')) protocol.remove_suffix(1);
    result.protocol = std::string(protocol);
  }
  if (init.username) result.username = init.username;
  if (init.password) result.password = init.password;
  if (init.hostname) result.hostname = init.hostname;
  if (init.port) result.port = init.port;
  if (init.pathname) {
    result.pathname = init.pathname;
    // A relative pathname is joined to the base path up to and including its last '/': base "/a/b"
    // with "c" gives "/a/c". A base path with no '/' leaves the pathname unchanged.
    if (base && !base->opaque_path && !is_absolute_pathname(*result.pathname)) {
      const std::string base_path = escape_pattern_string(base->pathname());
      const auto slash = base_path.rfind('/');
      if (slash != std::string::npos)
        result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
    }
  }
  if (init.search) {
    std::string_view search = *init.search;
    // One leading '?' is removed from the search, and one leading '#' from the hash below.
    if (search.starts_with('?')) search.remove_prefix(1);
    result.search = std::string(search);
  }
  if (init.hash) {
    std::string_view hash = *init.hash;
    if (hash.starts_with('#')) hash.remove_prefix(1);
    result.hash = std::string(hash);
  }
  return result;
}

}  // namespace shell::url_pattern_detail
