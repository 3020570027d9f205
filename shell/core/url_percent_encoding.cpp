// URL: percent-encoding and -decoding.
#include "shell/core/url_steps.hpp"

namespace shell::url_detail {

// ---- Percent-encoding -------------------------------------------------------------------------

// Non-ASCII bytes are in every set, so encoding UTF-8 byte by byte equals encoding each code
// point's UTF-8 form.
void append_encoded(std::string& out, char c, EncodeSet set) {
  const auto b = static_cast<unsigned char>(c);
  if (!encode_table[set][b]) {
    out.push_back(c);
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 15]);
}

// Copies runs that need no encoding in one piece.
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  const auto& in_set = encode_table[set];
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && !in_set[static_cast<unsigned char>(text[j])]) ++j;
    out.append(text.substr(i, j - i));
    if (j == text.size()) return;
    append_encoded(out, text[j], set);
    i = j + 1;
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace shell::url_detail
