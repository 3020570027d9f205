#pragma once
// Which destination hosts the relay serves.

#include <span>
#include <string>
#include <string_view>

namespace tor {

// True when an entry equals the host byte for byte, with only the ASCII letters A-Z folded to
// a-z on both sides. Nothing is trimmed or normalised: a trailing dot or another Unicode case
// makes names differ. An empty list admits nothing.
bool host_allowed(std::span<const std::string> allowed_hosts, std::string_view host);

}  // namespace tor
