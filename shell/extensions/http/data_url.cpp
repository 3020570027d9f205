/*
 * Answers "data:" URLs locally. decode_data_url strips blanks and the fragment, checks the scheme
 * and splits the media type from the body at the first comma. It then percent-decodes the body,
 * base64-decodes it when the media type ends in ";base64", and normalises the type with
 * normalize_mime_type. An unusable type falls back to text/plain;charset=US-ASCII.
 * normalize_mime_type requires token type and subtype, lower-cases them, and keeps each valid
 * first-seen parameter, quoting values that are not tokens.
 */
#include "shell/extensions/http/data_url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "shell/extensions/http/base64.hpp"

namespace shell::http {
namespace {

constexpr std::string_view kDefaultMimeType = "text/plain;charset=US-ASCII";

bool is_http_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_ascii_whitespace(char c) { return is_http_whitespace(c) || c == '\f'; }

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

// Bytes allowed in a quoted-string value: tab, printable ASCII and every non-ASCII byte.
bool is_quoted_string_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Example: a tab (0x09) and 0xC3 pass, while 0x0A and 0x7F fail.
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

std::string_view trim_end(std::string_view s, bool (*ws)(char)) {
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s, bool (*ws)(char)) {
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  return trim_end(s, ws);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters. In "a%41" (size 4, i = 1), 1 + 2 < 4 holds, so "%41"
    // decodes to 'A'. An incomplete or non-hex escape is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Collects an HTTP quoted string starting at s[pos] == '"', value only.
std::string collect_quoted(std::string_view s, std::size_t& pos) {
  std::string value;
  ++pos;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      break;
    }
    if (c == '\\') {
      ++pos;
      if (pos >= s.size()) {
        // A backslash as the last character is kept as a literal backslash.
        value.push_back('\\');
        break;
      }
      value.push_back(s[pos++]);
      continue;
    }
    value.push_back(c);
    ++pos;
  }
  return value;
}

}  // namespace

std::string normalize_mime_type(std::string_view text) {
  const std::string_view input = trim(text, is_http_whitespace);
  std::size_t pos = input.find('/');
  if (pos == std::string_view::npos) return {};
  const std::string_view type = input.substr(0, pos);
  if (!is_token(type)) return {};
  ++pos;
  // find returns npos when there is no ';', and min turns that into the end of the input.
  const std::size_t end = std::min(input.find(';', pos), input.size());
  const std::string_view subtype = trim_end(input.substr(pos, end - pos), is_http_whitespace);
  if (!is_token(subtype)) return {};
  std::string out = lower(type) + "/" + lower(subtype);
  pos = end;

  std::vector<std::string> names;
  while (pos < input.size()) {
    ++pos;  // the ';'
    while (pos < input.size() && is_http_whitespace(input[pos])) ++pos;
    std::size_t name_end = pos;
    while (name_end < input.size() && input[name_end] != ';' && input[name_end] != '=') ++name_end;
    std::string name = lower(input.substr(pos, name_end - pos));
    pos = name_end;
    // A name followed by ';' with no '=' is skipped.
    if (pos < input.size() && input[pos] == ';') continue;
    // A final name with no '=' ends the loop without being added.
    if (pos >= input.size()) break;
    ++pos;  // the '='
    std::string value;
    if (pos < input.size() && input[pos] == '"') {
      value = collect_quoted(input, pos);
      while (pos < input.size() && input[pos] != ';') ++pos;
    } else {
      const std::size_t value_end = std::min(input.find(';', pos), input.size());
      value = std::string(trim_end(input.substr(pos, value_end - pos), is_http_whitespace));
      pos = value_end;
      // An empty unquoted value drops the parameter. An empty quoted value is kept and written as
      // "".
      if (value.empty()) continue;
    }
    // Only names already accepted count as duplicates. "charset=a;charset=b" keeps a, but a first
    // occurrence that is dropped does not block a later one.
    if (!is_token(name) || std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (!std::all_of(value.begin(), value.end(), is_quoted_string_char)) continue;
    names.push_back(name);
    out += ";" + name + "=";
    if (is_token(value)) {
      out += value;
    } else {
      out += '"';
      for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

std::expected<DataUrl, std::string> decode_data_url(std::string_view url) {
  // What the URL parser would have done first: no surrounding blanks, no tabs or newlines,
  // and the fragment is not part of the resource.
  std::string input;
  // Only leading and trailing bytes up to 0x20 are trimmed. Tabs and newlines are also removed
  // from the middle.
  for (char c : trim(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20; }))
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  // Everything from the first '#' is dropped before the comma is searched for, so a '#' in the
  // body ends the body.
  if (const auto hash = input.find('#'); hash != std::string::npos) input.resize(hash);
  const auto colon = input.find(':');
  if (colon == std::string::npos || lower(input.substr(0, colon)) != "data")
    return std::unexpected("invalid data URL");

  const std::string_view rest = std::string_view(input).substr(colon + 1);
  const auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::unexpected("invalid data URL");
  std::string mime(trim(rest.substr(0, comma), is_ascii_whitespace));
  // Percent-decoding runs before base64 decoding, so "%2B" in a base64 body reads as '+'.
  std::string body = percent_decode(rest.substr(comma + 1));

  // ";base64", possibly with spaces after the ';', in any letter case.
  if (mime.size() >= 6 && lower(std::string_view(mime).substr(mime.size() - 6)) == "base64") {
    std::size_t cut = mime.size() - 6;
    while (cut > 0 && mime[cut - 1] == ' ') --cut;
    if (cut > 0 && mime[cut - 1] == ';') {
      auto decoded = base64_decode(body);
      if (!decoded) return std::unexpected("invalid data URL");
      body = std::move(*decoded);
      mime.resize(cut - 1);
    }
  }
  // A media type that begins with ';', such as ";charset=utf-8", gets text/plain as its type.
  if (!mime.empty() && mime.front() == ';') mime.insert(0, "text/plain");
  std::string type = normalize_mime_type(mime);
  // An invalid or empty type falls back to the default. This includes ";base64", which is left
  // empty once the suffix is cut.
  if (type.empty()) type = kDefaultMimeType;
  return DataUrl{std::move(type), std::move(body)};
}

}  // namespace shell::http
