#pragma once
// URL handling of the HTTP extension, on libcurl's own URL parser: what is checked against the
// scope is exactly what libcurl then connects to.

#include <expected>
#include <string>
#include <string_view>

namespace shell::http {

// The scheme of an absolute URL, lower-cased ("HTTPS://x" -> "https"); "invalid URL: " + url
// when it has none.
std::expected<std::string, std::string> url_scheme(std::string_view url);

// An absolute http(s) URL in the form libcurl sends it.
std::expected<std::string, std::string> normalize_http_url(std::string_view url);

// `reference` (a Location header) resolved against `base`.
std::expected<std::string, std::string> resolve_url(std::string_view base,
                                                    std::string_view reference);

// Scheme, host and port equal (default ports filled in).
bool same_origin(std::string_view a, std::string_view b);

}  // namespace shell::http
