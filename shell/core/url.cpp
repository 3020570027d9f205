/*
 * Provides scheme helpers, the URL serializer, the userinfo setters, conversion of a Url record to
 * view-based UrlParts, and simple_url_parts, which reads the common http, https, ws, wss and ftp
 * form straight into views of the input. simple_url_parts gives nothing on any feature the full
 * parser would rewrite (upper case, number-like hosts, dot segments, characters needing
 * percent-encoding, backslashes), and such input goes to parse_url instead. A UrlParts from
 * Url::parts() views the Url's strings and is valid only while that Url is unchanged; only the
 * port digits are copied into the struct.
 */
#include "shell/core/url.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "shell/core/url_steps.hpp"

namespace shell {

using namespace url_detail;

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

// Writes the digits least significant first, then reverses them; a 16-bit port has at most five
// digits. Port 8080 is written as "0808" and copied back as "8080" with port_size 4; the do-while
// gives port 0 the single digit "0".
void UrlParts::set_port(std::optional<std::uint16_t> port) {
  port_size = 0;
  if (!port) return;
  char reversed[5];
  unsigned value = *port;
  do {
    reversed[port_size++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::uint8_t i = 0; i < port_size; ++i) port_digits[i] = reversed[port_size - 1 - i];
}

// An absent query or fragment stays an empty view, so a URL ending in "?" and one without a query
// give equal parts.
UrlParts Url::parts() const {
  UrlParts parts;
  parts.scheme = scheme;
  parts.username = username;
  parts.password = password;
  parts.host = host;
  parts.path = path;
  if (query) parts.query = *query;
  if (fragment) parts.fragment = *fragment;
  parts.set_port(port);
  return parts;
}

namespace {

// find_first_of without a memchr call per character.
template <typename Stop>
std::size_t find_stop(std::string_view text, Stop stop) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (stop(text[i])) return i;
  return std::string_view::npos;
}

}  // namespace

std::optional<UrlParts> simple_url_parts(std::string_view input) {
  const auto scheme_end = input.find(':');
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  const auto scheme = input.substr(0, scheme_end);
  // The scheme comparison is exact, so "HTTP:" and any scheme with upper case return nothing; file
  // and non-special schemes are also left to parse_url.
  if (scheme == "file" || !is_special_scheme(scheme)) return std::nullopt;
  auto rest = input.substr(scheme_end + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  for (char c : rest)  // spaces, controls, tabs, newlines and non-ASCII change the text
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return std::nullopt;

  UrlParts parts;
  parts.scheme = scheme;
  const auto authority_end =
      find_stop(rest, [](char c) { return c == '/' || c == '?' || c == '#' || c == '\\'; });
  // Under special-URL rules a backslash acts as a slash; such input is rejected rather than
  // rewritten.
  if (authority_end != std::string_view::npos && rest[authority_end] == '\\') return std::nullopt;
  auto authority = rest.substr(0, authority_end);
  // rest keeps its first character ("/", "?" or "#") so the later steps can tell which part comes
  // next.
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // A lower-case domain that does not end in a number, then an optional port.
  const auto colon = authority.find(':');
  const auto host = authority.substr(0, colon);
  if (host.empty()) return std::nullopt;
  // Only lower-case letters, digits, "-", "." and "_" pass, so upper case, "@" (credentials), "["
  // (IPv6) and "%" all go to the full parser.
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_'))
      return std::nullopt;
  // The label after the last dot, one trailing dot ignored: "a.1." gives "1", which is all digits
  // and is rejected, "example.com" gives "com". A label starting with "0x" is also rejected, as it
  // may read as a hex IPv4 number.
  auto last_label = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  last_label = last_label.substr(
      last_label.rfind('.') == std::string_view::npos ? 0 : last_label.rfind('.') + 1);
  bool numeric = !last_label.empty();
  for (char c : last_label) numeric = numeric && is_digit(c);
  if (numeric || last_label.starts_with("0x")) return std::nullopt;
  parts.host = host;
  if (colon != std::string_view::npos) {
    const auto digits = authority.substr(colon + 1);
    // At most five digits keeps the accumulated value below 100000, so the 32-bit sum cannot
    // overflow; values above 65535 are then rejected.
    if (digits.size() > 5) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 0xFFFF) return std::nullopt;
    if (!digits.empty() && default_port(scheme) != port)
      parts.set_port(static_cast<std::uint16_t>(port));
  }

  // The path, kept as written when no segment is a dot segment and nothing needs encoding.
  const auto path_end = find_stop(rest, [](char c) { return c == '?' || c == '#'; });
  const auto path = rest.substr(0, path_end);
  // A special URL with nothing after the host gets the path "/".
  if (path.empty()) {
    parts.path = "/";
  } else {
    // A non-empty path here starts with "/", so segments are read from index 1. "/a/./b" gives the
    // segments "a", ".", "b", and the "." makes the whole input go to parse_url.
    for (std::size_t start = 1; start <= path.size();) {
      auto end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const auto segment = path.substr(start, end - start);
      if (is_single_dot(segment) || is_double_dot(segment)) return std::nullopt;
      start = end + 1;
    }
    for (char c : path)  // a backslash is a slash in a special URL
      if (encode_table[path_set][static_cast<unsigned char>(c)] || c == '\\') return std::nullopt;
    parts.path = path;
  }
  rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  if (rest.starts_with('?')) {
    const auto query_end = rest.find('#');
    // rest starts at "?", so the query's length is query_end - 1: "?a=1#x" gives "a=1". With no
    // "#", npos as length takes the rest.
    parts.query = rest.substr(1, query_end == std::string_view::npos ? query_end : query_end - 1);
    // A non-zero entry in the table means the full parser would percent-encode that byte, so the
    // text would not stay as written.
    for (char c : parts.query)
      if (encode_table[special_query_set][static_cast<unsigned char>(c)]) return std::nullopt;
    rest = query_end == std::string_view::npos ? std::string_view() : rest.substr(query_end);
  }
  if (rest.starts_with('#')) {
    parts.fragment = rest.substr(1);
    for (char c : parts.fragment)
      if (encode_table[fragment_set][static_cast<unsigned char>(c)]) return std::nullopt;
  }
  return parts;
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme;
  out.push_back(':');
  if (has_host()) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

// Replaces the old username: the input goes through append_scalar_values first, then is
// percent-encoded with the userinfo set.
void set_url_username(Url& url, std::string_view username) {
  url.username.clear();
  std::string scalars;
  append_scalar_values(scalars, username);
  append_encoded(url.username, scalars, userinfo_set);
}

// The same steps as set_url_username, for the password.
void set_url_password(Url& url, std::string_view password) {
  url.password.clear();
  std::string scalars;
  append_scalar_values(scalars, password);
  append_encoded(url.password, scalars, userinfo_set);
}

}  // namespace shell
