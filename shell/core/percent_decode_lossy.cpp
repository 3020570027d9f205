#include "shell/core/percent_decode_lossy.hpp"

#include <cstdint>

namespace shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length a lead byte announces and the range its first continuation byte must lie in
// (which rules out overlong forms, surrogates and code points above U+10FFFF); 0 when the
// byte cannot start a sequence.
struct Lead {
  int length;
  std::uint8_t low, high;
};

Lead lead_of(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Lead lead = lead_of(std::uint8_t(bytes[i]));
    if (lead.length == 1) {
      out += bytes[i++];
      continue;
    }
    if (lead.length == 0) {
      out += replacement;
      ++i;
      continue;
    }
    int valid = 1;  // bytes of the sequence that fit so far
    for (; valid < lead.length && i + valid < bytes.size(); ++valid) {
      const std::uint8_t b = std::uint8_t(bytes[i + valid]);
      const std::uint8_t low = valid == 1 ? lead.low : 0x80;
      const std::uint8_t high = valid == 1 ? lead.high : 0xBF;
      if (b < low || b > high) break;
    }
    if (valid == lead.length) {
      out.append(bytes.substr(i, valid));
    } else {
      out += replacement;  // the maximal invalid prefix counts once; the next byte starts over
    }
    i += valid;
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = -1, low = -1;
    if (text[i] == '%' && i + 2 < text.size()) {
      high = hex_value(text[i + 1]);
      low = hex_value(text[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      bytes += char(high * 16 + low);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

}  // namespace shell
