#pragma once
// The only replies the relay ever sends, byte for byte.

#include <array>
#include <cstdint>

namespace tor::socks_reply {

using MethodSelection = std::array<std::uint8_t, 2>;
using RequestReply = std::array<std::uint8_t, 10>;

inline constexpr MethodSelection method_accepted{0x05, 0x00};
inline constexpr MethodSelection no_acceptable_method{0x05, 0xFF};

// VER, REP, RSV, ATYP 01 and the bound address 0.0.0.0:0.
inline constexpr RequestReply succeeded{0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
inline constexpr RequestReply not_allowed{0x05, 0x02, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
inline constexpr RequestReply host_unreachable{0x05, 0x04, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
inline constexpr RequestReply not_supported{0x05, 0x07, 0x00, 0x01, 0, 0, 0, 0, 0, 0};

}  // namespace tor::socks_reply
