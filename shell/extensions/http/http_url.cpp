/*
 * Has libcurl parse a URL that the scope admitted and keeps that parse only if its scheme, host
 * and port match the scope's. Scheme and host are lower-cased before the comparison, and a URL
 * with no port is read with its scheme's default.
 */
#include "shell/extensions/http/http_url.hpp"

#include <charconv>

namespace shell::http {

// libcurl allocates the returned text; it is copied and freed here. Any error code, a missing part
// included, gives nullopt.
std::optional<std::string> curl_url_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Only 'A' to 'Z' change; other bytes, non-ASCII ones included, stay as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::expected<CurlUrl, std::string> curl_reading(const FetchTarget& target,
                                                 std::string_view given) {
  const auto refused = [&] { return std::unexpected(url_not_allowed_message(given)); };
  if (!target.network()) return refused();
  CurlUrl u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  if (curl_url_set(u.get(), CURLUPART_URL, target.url.c_str(), 0) != CURLUE_OK) return refused();
  const auto scheme = curl_url_part(u.get(), CURLUPART_SCHEME);
  const auto host = curl_url_part(u.get(), CURLUPART_HOST);
  const auto port = curl_url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return refused();
  const std::string_view wanted = target.scheme == FetchScheme::https ? "https" : "http";
  unsigned port_number = 0;
  // The whole port text must convert: "80x" stops early and is refused, as is a value too large
  // for unsigned.
  const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), port_number);
  if (ascii_lower(*scheme) != wanted || ascii_lower(*host) != target.host || error != std::errc() ||
      end != port->data() + port->size() || port_number != target.port)
    return refused();
  return u;
}

}  // namespace shell::http
