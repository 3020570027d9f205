#pragma once
// Standard base64 (RFC 4648, "+/" alphabet): how request and response bodies cross the page
// boundary.

#include <optional>
#include <string>
#include <string_view>

namespace shell::http {

std::string base64_encode(std::string_view bytes);

// The forgiving decoder of the web platform: ASCII whitespace is ignored, padding is optional
// but must be right when present. nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace shell::http
