/*
 * Shared pieces of the URL parser steps: byte-class tests, a compile-time table of percent-encode
 * sets, and the host and path helpers. make_encode_table fills the table once at compile time, and
 * it is indexed first by EncodeSet and then by byte value, so testing whether a byte needs
 * encoding is one lookup. Host parsing yields a Host that pairs a HostKind with its text, and
 * set_host takes that Host together with the Url.
 */
#pragma once
// The steps of the URL standard that the parser is built from, each in a file of its own:
// percent-encoding, hosts and the basic URL parser; the URL record and its serialiser are in
// url.cpp. For url.cpp and its steps only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/url.hpp"

namespace shell::url_detail {

using Index = std::ptrdiff_t;
// Sentinel for reading past the end of the input. Every is_ test takes an int and falls outside
// all its ranges for -1, so each returns false for eof.
inline constexpr int eof = -1;

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
// Precondition: is_hex(c). For example, 'b' gives 11 and 'F' gives 15.
constexpr int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// ---- Percent-encoding (url_percent_encoding.cpp) ----

enum EncodeSet : std::uint8_t {
  c0_control_set,
  fragment_set,
  query_set,
  special_query_set,
  path_set,
  userinfo_set,
  encode_set_count,
};

using EncodeTable = std::array<std::array<bool, 256>, encode_set_count>;

// Each set grows from a smaller one: c0 is inside fragment and query, query is inside
// special_query and path, and path is inside userinfo. Bytes below 0x20 and above 0x7E, which
// includes 0x7F and every non-ASCII byte, are therefore in all six sets.
constexpr EncodeTable make_encode_table() {
  EncodeTable t{};
  for (int b = 0; b < 256; ++b) {
    const bool c0 = b < 0x20 || b > 0x7E;
    const bool fragment = c0 || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    const bool query = c0 || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    const bool special_query = query || b == '\'';
    const bool path = query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    // The range '[' to ']' takes in '[', '\\' and ']'.
    const bool userinfo = path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
                          (b >= '[' && b <= ']') || b == '|';
    t[c0_control_set][b] = c0;
    t[fragment_set][b] = fragment;
    t[query_set][b] = query;
    t[special_query_set][b] = special_query;
    t[path_set][b] = path;
    t[userinfo_set][b] = userinfo;
  }
  return t;
}

// The second index runs from 0 to 255, so a char must be converted to unsigned char before it is
// used; a negative char would index out of range.
inline constexpr EncodeTable encode_table = make_encode_table();

void append_encoded(std::string& out, char c, EncodeSet set);
void append_encoded(std::string& out, std::string_view text, EncodeSet set);
std::string percent_decode(std::string_view text);

// ---- Input preparation (url_parser.cpp) ----

// Replaces each invalid UTF-8 sequence by U+FFFD the way a UTF-8 decoder does.
void append_scalar_values(std::string& out, std::string_view in);
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// ---- Hosts (url_host.cpp) ----

constexpr bool is_forbidden_host_code_point(int c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Adds every C0 control, '%' and 0x7F to the host set. For example, 0x01 is a forbidden domain
// code point but not a forbidden host code point.
constexpr bool is_forbidden_domain_code_point(int c) {
  return is_forbidden_host_code_point(c) || (c >= 0 && c <= 0x1F) || c == '%' || c == 0x7F;
}

struct Host {
  HostKind kind;
  std::string text;
};

using Ipv6 = std::array<std::uint16_t, 8>;

std::vector<std::string_view> split_on_dot(std::string_view s);
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s);
bool ends_in_a_number(std::string_view s);
std::optional<std::uint32_t> parse_ipv4(std::string_view s);
std::string serialize_ipv4(std::uint32_t address);
std::optional<Ipv6> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const Ipv6& address);
std::optional<Host> parse_opaque_host(std::string_view input);
std::optional<Host> parse_host(std::string_view input, bool is_opaque);
void set_host(Url& url, Host host);

// ---- Paths (url_parser.cpp) ----

bool is_windows_drive_letter(std::string_view s);
bool starts_with_windows_drive_letter(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool is_single_dot(std::string_view s);
bool is_double_dot(std::string_view s);
std::string_view first_segment(std::string_view path);
void shorten(Url& url);

}  // namespace shell::url_detail
