/*
 * Converts bytes to padded base64 and back, using one 64-character alphabet and a 256-entry
 * reverse table built at compile time. The encoder packs three input bytes into a 24-bit value and
 * writes four 6-bit indices into an output string sized in advance. The decoder drops whitespace
 * and up to two trailing '=', then gathers 6 bits per character and emits a byte each time 8 bits
 * are available.
 */
#include "shell/extensions/http/base64.hpp"

#include <array>
#include <cstdint>

namespace shell::http {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  // Every byte outside the alphabet maps to kInvalid, '=' included, so any padding still present
  // after trimming makes decoding fail.
  table.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters are written for each started group of three bytes: 4 input bytes give
  // (4+2)/3*4 = 8.
  out.resize((bytes.size() + 2) / 3 * 4);
  auto in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One leftover byte holds 8 bits, which fill two characters followed by two '='. Two leftover
  // bytes hold 16 bits, which fill three characters followed by one '='.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = in[i] << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (rest == 2) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (!is_ascii_whitespace(c)) compact.push_back(c);
  // Padding is stripped only when the length is a multiple of four. "QQ=" has length 3, so it
  // keeps its '=' and fails on it in the loop below.
  if (compact.size() % 4 == 0 && !compact.empty() && compact.back() == '=') {
    compact.pop_back();
    if (compact.back() == '=') compact.pop_back();
  }
  // A lone final character carries only 6 bits, less than one byte. For example, "QUJDR" has
  // length 5 and is refused here.
  if (compact.size() % 4 == 1) return std::nullopt;

  std::string out;
  out.reserve(compact.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : compact) {
    const std::uint8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v == kInvalid) return std::nullopt;
    acc = (acc << 6) | v;
    bits += 6;
    // Any bits below the byte just emitted stay in acc for the next one. The 2 or 4 bits left over
    // after the last character are discarded.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace shell::http
