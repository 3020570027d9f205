/*
 * Creates the per-run invoke key from kernel randomness and checks the keys that calls present.
 */
#include "shell/core/invoke_key.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace shell {

std::string make_invoke_key() {
  std::uint8_t bytes[32];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or fail with EINTR, so the loop retries until all 32
  // are filled.
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without randomness no call could be told apart from a forged one.
      std::fprintf(stderr, "shell: no random bytes for the invoke key: %s\n", std::strerror(errno));
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * sizeof bytes);
  // Each byte becomes two hex digits, high nibble first, so the key is always 64 characters.
  for (const auto b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  // An empty expected key never matches, and a length mismatch returns at once.
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

}  // namespace shell
