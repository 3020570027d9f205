#pragma once
// Percent-decoding of a URL path into UTF-8 text.

#include <string>
#include <string_view>

namespace shell {

// Every "%" followed by two hex digits becomes that byte; any other "%" stays. The bytes are
// then read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// `bytes` as valid UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace shell
