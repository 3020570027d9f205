#pragma once
// libcurl's side of a URL: its own reading of what the scope admitted, and the small helpers
// every reader of a libcurl URL handle needs.

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/url_scope.hpp"

namespace shell::http {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One part of a libcurl URL handle; nothing when the handle has none.
std::optional<std::string> curl_url_part(CURLU* u, CURLUPart part, unsigned flags = 0);

std::string ascii_lower(std::string text);

// libcurl's own parse of `target.url`, the handle that the transfer then hands to libcurl,
// when it names the scheme, host and port that the scope admitted. Otherwise the two URL
// parsers disagree, and the request is refused before any connection with
// "url not allowed on the configured scope: " + `given` (the URL as the page or server gave it).
std::expected<CurlUrl, std::string> curl_reading(const FetchTarget& target, std::string_view given);

}  // namespace shell::http
