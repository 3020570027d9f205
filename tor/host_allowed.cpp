/*
 * Decides whether a destination host matches any entry of the allowed list, using ASCII-only case
 * folding and no normalisation.
 */
#include "tor/host_allowed.hpp"

#include <algorithm>

namespace tor {
namespace {

constexpr unsigned char ascii_lower(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

bool same_host(std::string_view entry, std::string_view host) {
  // Unequal lengths fail before any byte is compared, so "Example.ORG" matches "example.org" but
  // "example.org." does not.
  return entry.size() == host.size() &&
         std::equal(entry.begin(), entry.end(), host.begin(), [](char a, char b) {
           return ascii_lower(static_cast<unsigned char>(a)) ==
                  ascii_lower(static_cast<unsigned char>(b));
         });
}

}  // namespace

bool host_allowed(std::span<const std::string> allowed_hosts, std::string_view host) {
  return std::any_of(allowed_hosts.begin(), allowed_hosts.end(),
                     [host](const std::string& entry) { return same_host(entry, host); });
}

}  // namespace tor
