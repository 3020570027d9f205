#pragma once
// URL records and the WHATWG basic URL parser: special schemes (http, https, ws, wss, ftp, file)
// and opaque ones (data:, blob:, mailto:), with the state overrides that URL patterns use to
// canonicalise one component at a time.
//
// Domains are limited to ASCII: a host with a non-ASCII code point (after percent-decoding)
// fails to parse instead of being mapped to Punycode, and "xn--" labels are taken as written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// A URL's components as URL patterns read them: the host and port serialised, an absent query
// or fragment empty. Views into the URL or the text it was read from.
struct UrlParts {
  std::string_view scheme;
  std::string_view username;
  std::string_view password;
  std::string_view host;
  std::string_view path;
  std::string_view query;
  std::string_view fragment;
  // The port in decimal, or nothing; kept here so that copies stay valid.
  char port_digits[5] = {};
  std::uint8_t port_size = 0;

  std::string_view port() const { return {port_digits, port_size}; }
  void set_port(std::optional<std::uint16_t> port);

  friend bool operator==(const UrlParts& a, const UrlParts& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
           a.host == b.host && a.port() == b.port() && a.path == b.path && a.query == b.query &&
           a.fragment == b.fragment;
  }
};

enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::none;
  std::string host;  // serialised ("example.org", "127.0.0.1", "[::1]"); empty when none
  std::optional<std::uint16_t> port;
  // The serialised path: each segment preceded by "/" ("" is the empty list), or, with
  // opaque_path, the opaque path itself.
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_host() const { return host_kind != HostKind::none; }
  bool is_special() const;
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  // The URL serializer.
  std::string href(bool exclude_fragment = false) const;
  // The URL path serializer.
  const std::string& pathname() const { return path; }
  std::string port_text() const;
  UrlParts parts() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// The parser's states, for state overrides.
enum class UrlState : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The basic URL parser. Input that is not valid UTF-8 is read with U+FFFD in place of each
// invalid sequence, as a scalar value string would be.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The basic URL parser given `url` and a state override; false where the parser returns
// failure. `url` may be partly changed even then.
bool parse_url_into(std::string_view input, Url& url, UrlState state_override);

// The parts of a URL in the common simple form (a lower-case special scheme other than file,
// "//", a lower-case domain, an optional port, a path, query and fragment that need neither
// encoding nor dot-segment removal), read without allocating; nothing for any other input,
// which parse_url then reads. Equal to parse_url(input)->parts() whenever it gives a value.
std::optional<UrlParts> simple_url_parts(std::string_view input);

void set_url_username(Url& url, std::string_view username);
void set_url_password(Url& url, std::string_view password);

}  // namespace shell
