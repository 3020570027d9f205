#pragma once
// The client half of SOCKS5 (RFC 1928) as we speak it to tor: no authentication, CONNECT with
// the host name unresolved (ATYP 03), tor's extended reply codes (ExtendedErrors) explained.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tor::client {

inline constexpr std::array<std::uint8_t, 3> kSocksGreeting = {0x05, 0x01, 0x00};

// Whether tor accepted "no authentication" (its 2-byte method selection).
bool socks_method_accepted(const std::array<std::uint8_t, 2>& selection);

// VER CMD RSV ATYP LEN HOST PORT; the error is a display text.
std::expected<std::vector<std::uint8_t>, std::string> socks_connect_request(std::string_view host,
                                                                            std::uint16_t port);

// The first five bytes of a reply are VER REP RSV ATYP and the first address byte; this is how
// many bytes of address and port follow them, or nothing for an unknown address type.
std::optional<std::size_t> socks_reply_remaining(std::uint8_t atyp,
                                                 std::uint8_t first_address_byte);

// "tor: host unreachable (SOCKS reply 04)" and the like.
std::string socks_reply_text(std::uint8_t reply);

}  // namespace tor::client
