// URL: host parsing (domains, IPv4, IPv6, opaque hosts) and serialising.
#include "shell/core/url_steps.hpp"

namespace shell::url_detail {

// ---- Hosts ------------------------------------------------------------------------------------

std::vector<std::string_view> split_on_dot(std::string_view s) {
  // Gives at least one part, empty parts included: "a..b." gives "a", "", "b", "".
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser; the number saturates far above any valid value.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // "0x" or "0X" selects hex and a leading "0" with more after it selects octal: "0x7f" gives 127,
  // "010" gives 8. "0x" alone leaves no digits and gives 0.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (radix == 16 && is_hex(c))
      digit = static_cast<unsigned>(hex_value(c));
    else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix)
      digit = static_cast<unsigned>(c - '0');
    else
      return std::nullopt;
    value = value * radix + digit;
    // Any value this large already fails parse_ipv4, whose largest limit is 2^32; clamping keeps
    // value * 16 from overflowing on long digit runs.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// True when the last label, one trailing dot ignored, is all digits or reads as an IPv4 number:
// "1." and "a.0x1" are true, "example.com" is false, and "." alone is false.
bool ends_in_a_number(std::string_view s) {
  if (s.ends_with('.')) {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  const auto dot = s.rfind('.');
  const auto last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_on_dot(s);
  // One trailing empty part is dropped, so "1.2.3.4." is accepted; "1..2" keeps its empty part,
  // which parse_ipv4_number rejects.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// compress records the piece index where "::" appeared; the pieces read after it are moved to the
// end of the address once the text is read.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto c = [&] { return p < input.size() ? static_cast<unsigned char>(input[p]) : eof; };
  if (c() == ':') {
    if (p + 1 >= input.size() || input[p + 1] != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (c() != eof) {
    if (piece_index == 8) return std::nullopt;
    if (c() == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth is then neither ":" nor "." and fails.
    while (length < 4 && is_hex(c())) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c()));
      ++p;
      ++length;
    }
    // A "." means the digits just read begin a dotted IPv4 tail: p moves back so they are read
    // again as decimal. The tail fills two pieces, so it may start no later than piece 6.
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != eof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(c())) return std::nullopt;
        while (is_digit(c())) {
          const int number = c() - '0';
          // A number that starts with 0 may have no more digits, so "01" fails.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c() == ':') {
      ++p;
      // A ":" at the very end, as in "1::2:", fails.
      if (c() == eof) return std::nullopt;
    } else if (c() != eof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces after compress to the end. "1::2" leaves pieces [1, 0, 2, 0, ...] with
    // compress 2 and piece_index 3; the one swap puts address[2] into address[7], giving 1::2.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // Starting at 1 lets only runs of two or more win, and the strict comparison keeps the first of
  // equal runs.
  int longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The run prints one ":", or "::" at index 0 where no earlier piece wrote a colon; ignore0
    // then skips the rest of the run. [1,0,0,0,0,0,0,2] gives "1::2", and a run reaching index 7
    // gives a trailing "::".
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char hex[4];
    int n = 0;
    unsigned v = address[i];
    // Lower-case hex without leading zeros; a zero piece prints as "0".
    do {
      hex[n++] = digits[v & 15];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out.push_back(hex[--n]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

// A forbidden host code point fails the host; other bytes are kept, encoded with the C0 control
// set. Empty input gives HostKind::empty.
std::optional<Host> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  Host host{input.empty() ? HostKind::empty : HostKind::opaque, {}};
  append_encoded(host.text, input, c0_control_set);
  return host;
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  // A bracketed host is read as IPv6 whether or not the host is opaque; "[" alone is too short and
  // fails.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (is_opaque) return parse_opaque_host(input);
  // Domain to ASCII, limited to ASCII input: with no label to map, it lower-cases.
  std::string domain =
      input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    c = to_lower(c);
  }
  // Empty after decoding, as with "" itself, fails.
  if (domain.empty()) return std::nullopt;
  for (char c : domain)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return std::nullopt;
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(domain)};
}

// Moves the host text into the URL; host is taken by value so its text can be moved.
void set_host(Url& url, Host host) {
  url.host_kind = host.kind;
  url.host = std::move(host.text);
}

}  // namespace shell::url_detail
