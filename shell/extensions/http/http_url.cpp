#include "shell/extensions/http/http_url.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>

namespace shell::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

constexpr char kHex[] = "0123456789ABCDEF";

void percent_encode_byte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// As the web platform's URL parser does before anything else: no surrounding blanks or
// controls, no tabs or newlines; and what never stands raw in a URL (blanks, quotes, angle
// brackets, non-ASCII bytes) percent-encoded the way browsers send it.
std::string prepare(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>')
      percent_encode_byte(out, c);
    else
      out += ch;
  }
  return out;
}

// The user info percent-encode set, so that no parser can read a user name as the end of the
// authority ("https://allowed.example\@elsewhere/").
std::string encode_userinfo(std::string_view part) {
  std::string out;
  for (char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F ||
        std::string_view("\"#<>?`{}/:;=@[\\]^|").find(ch) != std::string_view::npos)
      percent_encode_byte(out, c);
    else
      out += ch;
  }
  return out;
}

std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Rebuilt from libcurl's own parts: libcurl reads the result back to the same host.
std::expected<std::string, std::string> serialize(CURLU* u) {
  const std::string scheme = lower(get_part(u, CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https")
    return std::unexpected("scheme " + scheme + " not supported");
  const auto host = get_part(u, CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(std::string("invalid URL: no host"));
  std::string url = scheme + "://";
  const auto user = get_part(u, CURLUPART_USER);
  const auto password = get_part(u, CURLUPART_PASSWORD);
  if (user || password) {
    url += encode_userinfo(user.value_or(""));
    if (password) url += ":" + encode_userinfo(*password);
    url += "@";
  }
  url += *host;
  if (const auto port = get_part(u, CURLUPART_PORT)) url += ":" + *port;
  url += get_part(u, CURLUPART_PATH).value_or("/");
  if (const auto query = get_part(u, CURLUPART_QUERY)) url += "?" + *query;
  if (const auto fragment = get_part(u, CURLUPART_FRAGMENT)) url += "#" + *fragment;
  return url;
}

}  // namespace

std::expected<std::string, std::string> url_scheme(std::string_view url) {
  std::string_view s = url;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  const auto colon = s.find(':');
  auto valid = colon != std::string_view::npos && colon > 0 &&
               std::isalpha(static_cast<unsigned char>(s[0]));
  for (std::size_t i = 1; valid && i < colon; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    valid = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!valid) return std::unexpected("invalid URL: " + std::string(url));
  return lower(std::string(s.substr(0, colon)));
}

std::expected<std::string, std::string> normalize_http_url(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  const std::string text = prepare(url);
  if (const auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected("invalid URL: " + std::string(url) + " (" + curl_url_strerror(rc) + ")");
  return serialize(u.get());
}

std::expected<std::string, std::string> resolve_url(std::string_view base,
                                                    std::string_view reference) {
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  const std::string base_text(base);
  if (curl_url_set(u.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK)
    return std::unexpected("invalid URL: " + base_text);
  // With a URL already set, libcurl resolves a relative one against it.
  const std::string ref_text = prepare(reference);
  if (const auto rc = curl_url_set(u.get(), CURLUPART_URL, ref_text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected("invalid redirect location " + std::string(reference) + " (" +
                           curl_url_strerror(rc) + ")");
  return serialize(u.get());
}

bool same_origin(std::string_view a, std::string_view b) {
  auto origin = [](std::string_view url) -> std::optional<std::string> {
    UrlHandle u(curl_url());
    const std::string text(url);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
      return std::nullopt;
    auto scheme = get_part(u.get(), CURLUPART_SCHEME);
    auto host = get_part(u.get(), CURLUPART_HOST);
    auto port = get_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return lower(*scheme) + "://" + lower(*host) + ":" + *port;
  };
  const auto oa = origin(a);
  return oa && oa == origin(b);
}

}  // namespace shell::http
