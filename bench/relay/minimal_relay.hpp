#pragma once
// The yardstick for the relay: the least a SOCKS5 relay on this path must do. One thread, one
// epoll loop, the SOCKS5 handshake (no authentication, CONNECT) done blocking on accept, then
// the bytes copied both ways through one 8192-byte buffer per direction.

#include <cstdint>

namespace relay_bench {

// Serves `listener` (listening, any blocking mode) for ever, connecting every request to
// 127.0.0.1:`target_port` whatever host it names.
[[noreturn]] void run_minimal_relay(int listener, std::uint16_t target_port);

}  // namespace relay_bench
