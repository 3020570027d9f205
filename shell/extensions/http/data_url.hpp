#pragma once
// "data:" URLs, answered locally as the web platform's fetch does.

#include <expected>
#include <string>
#include <string_view>

namespace shell::http {

struct DataUrl {
  std::string mime_type;  // serialized, e.g. "text/plain;charset=US-ASCII"
  std::string body;       // the decoded bytes
};

// `url` must begin with the scheme "data:" (any letter case). Fails with "invalid data URL"
// when there is no "," or the base64 body does not decode.
std::expected<DataUrl, std::string> decode_data_url(std::string_view url);

// The web platform's MIME type parser and serializer; empty when `text` is no MIME type.
std::string normalize_mime_type(std::string_view text);

}  // namespace shell::http
