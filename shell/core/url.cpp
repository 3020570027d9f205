#include "shell/core/url.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace shell {
namespace {

using Index = std::ptrdiff_t;
constexpr int eof = -1;

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
constexpr int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// ---- Percent-encoding -------------------------------------------------------------------------

enum EncodeSet : std::uint8_t {
  c0_control_set,
  fragment_set,
  query_set,
  special_query_set,
  path_set,
  userinfo_set,
  encode_set_count,
};

using EncodeTable = std::array<std::array<bool, 256>, encode_set_count>;

constexpr EncodeTable make_encode_table() {
  EncodeTable t{};
  for (int b = 0; b < 256; ++b) {
    const bool c0 = b < 0x20 || b > 0x7E;
    const bool fragment = c0 || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    const bool query = c0 || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    const bool special_query = query || b == '\'';
    const bool path = query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    const bool userinfo = path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
                          (b >= '[' && b <= ']') || b == '|';
    t[c0_control_set][b] = c0;
    t[fragment_set][b] = fragment;
    t[query_set][b] = query;
    t[special_query_set][b] = special_query;
    t[path_set][b] = path;
    t[userinfo_set][b] = userinfo;
  }
  return t;
}

constexpr EncodeTable encode_table = make_encode_table();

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

// ---- Input preparation ------------------------------------------------------------------------

// Replaces each invalid UTF-8 sequence by U+FFFD the way a UTF-8 decoder does.
void append_scalar_values(std::string& out, std::string_view in) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::size_t start = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      start = i;
      ++i;
      if (b <= 0x7F) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        out += replacement;
      }
      continue;
    }
    if (b < lower || b > upper) {
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += replacement;
      continue;  // the byte is read again as the start of a sequence
    }
    lower = 0x80;
    upper = 0xBF;
    ++i;
    if (++seen == needed) {
      out.append(in.substr(start, i - start));
      needed = seen = 0;
    }
  }
  if (needed != 0) out += replacement;
}

constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The input as the parser reads it: edges trimmed (for a new URL), tabs and newlines removed,
// invalid UTF-8 replaced. Copies only when something has to change inside.
class PreparedInput {
 public:
  PreparedInput(std::string_view in, bool strip_edges) {
    if (strip_edges) {
      while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
      while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
    }
    bool clean = true;
    for (char c : in)
      clean = clean && static_cast<unsigned char>(c) < 0x80 && !is_tab_or_newline(c);
    if (clean) {
      view_ = in;
      return;
    }
    std::string scalars;
    append_scalar_values(scalars, in);
    storage_.reserve(scalars.size());
    for (char c : scalars)
      if (!is_tab_or_newline(c)) storage_.push_back(c);
    view_ = storage_;
  }
  PreparedInput(const PreparedInput&) = delete;
  PreparedInput& operator=(const PreparedInput&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string storage_;
  std::string_view view_;
};

// ---- Hosts ------------------------------------------------------------------------------------

constexpr bool is_forbidden_host_code_point(int c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(int c) {
  return is_forbidden_host_code_point(c) || (c >= 0 && c <= 0x1F) || c == '%' || c == 0x7F;
}

struct Host {
  HostKind kind;
  std::string text;
};

std::vector<std::string_view> split_on_dot(std::string_view s) {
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
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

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

using Ipv6 = std::array<std::uint16_t, 8>;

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
    while (length < 4 && is_hex(c())) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c()));
      ++p;
      ++length;
    }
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
      if (c() == eof) return std::nullopt;
    } else if (c() != eof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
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
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char hex[4];
    int n = 0;
    unsigned v = address[i];
    do {
      hex[n++] = digits[v & 15];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out.push_back(hex[--n]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::optional<Host> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  Host host{input.empty() ? HostKind::empty : HostKind::opaque, {}};
  append_encoded(host.text, input, c0_control_set);
  return host;
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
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

void set_host(Url& url, Host host) {
  url.host_kind = host.kind;
  url.host = std::move(host.text);
}

// ---- Paths ------------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  const auto end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

void shorten(Url& url) {
  const auto& path = url.path;
  if (url.scheme == "file" && path.size() == 3 && path[0] == '/' && is_alpha(path[1]) &&
      path[2] == ':')
    return;
  const auto slash = path.rfind('/');
  if (slash != std::string::npos) url.path.erase(slash);
}

// ---- The state machine ------------------------------------------------------------------------

enum class Outcome { done, failure };

// What one run of the state machine leads to. A plain enum: an optional result here costs a
// store-forwarding stall per code point.
enum class Step : std::uint8_t { next, done, failure };

class Parser {
 public:
  Parser(std::string_view input, const Url* base, Url& url, std::optional<UrlState> state_override)
      : input_(input),
        base_(base),
        url_(url),
        override_(state_override),
        state_(state_override.value_or(UrlState::scheme_start)) {
    scheme_changed();
    buffer_.reserve(input.size());
  }

  Outcome run();

 private:
  int c() const {
    return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size()
               ? static_cast<unsigned char>(input_[pointer_])
               : eof;
  }
  bool at_eof() const { return pointer_ >= static_cast<Index>(input_.size()); }
  std::string_view remaining() const {
    return input_.substr(static_cast<std::size_t>(pointer_) + 1);
  }
  std::string_view from_pointer() const {
    return input_.substr(static_cast<std::size_t>(pointer_));
  }
  // Kept up to date wherever the scheme changes: asked for at nearly every code point.
  bool special() const { return special_; }
  // Moves the pointer over the code points after it for which `ordinary` holds and returns
  // them together with the one under the pointer: the states below treat each such code point
  // alike, so one step can take the whole run.
  template <typename Ordinary>
  std::string_view take_run(Ordinary ordinary) {
    const auto start = static_cast<std::size_t>(pointer_);
    std::size_t end = start + 1;
    while (end < input_.size() && ordinary(input_[end])) ++end;
    pointer_ = static_cast<Index>(end - 1);
    return input_.substr(start, end - start);
  }
  bool file_scheme() const { return file_; }
  void scheme_changed() {
    special_ = url_.is_special();
    file_ = url_.scheme == "file";
  }
  bool overridden() const { return override_.has_value(); }

  Step step();

  std::string_view input_;
  const Url* base_;
  Url& url_;
  std::optional<UrlState> override_;
  UrlState state_;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool special_ = false;
  bool file_ = false;
  Index pointer_ = 0;
};

Outcome Parser::run() {
  for (;;) {
    switch (step()) {
      case Step::next:
        break;
      case Step::done:
        return Outcome::done;
      case Step::failure:
        return Outcome::failure;
    }
    if (at_eof()) return Outcome::done;
    ++pointer_;
  }
}

Step Parser::step() {
  const int ch = c();
  switch (state_) {
    case UrlState::scheme_start:
      if (is_alpha(ch)) {
        buffer_.push_back(to_lower(static_cast<char>(ch)));
        state_ = UrlState::scheme;
      } else if (!overridden()) {
        state_ = UrlState::no_scheme;
        --pointer_;
      } else {
        return Step::failure;
      }
      return Step::next;

    case UrlState::scheme:
      if (is_alnum(ch) || ch == '+' || ch == '-' || ch == '.') {
        for (char c : take_run([](char c) {
               return is_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
             }))
          buffer_.push_back(to_lower(c));
      } else if (ch == ':') {
        if (overridden()) {
          if (is_special_scheme(url_.scheme) != is_special_scheme(buffer_)) return Step::done;
          if ((url_.includes_credentials() || url_.port) && buffer_ == "file") return Step::done;
          if (url_.scheme == "file" && url_.host_kind == HostKind::empty) return Step::done;
        }
        url_.scheme = buffer_;
        buffer_.clear();
        scheme_changed();
        if (overridden()) {
          if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
          return Step::done;
        }
        if (file_scheme()) {
          state_ = UrlState::file;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = UrlState::special_relative_or_authority;
        } else if (special()) {
          state_ = UrlState::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
          state_ = UrlState::path_or_authority;
          ++pointer_;
        } else {
          url_.path.clear();
          url_.opaque_path = true;
          state_ = UrlState::opaque_path;
        }
      } else if (!overridden()) {
        buffer_.clear();
        state_ = UrlState::no_scheme;
        pointer_ = -1;
      } else {
        return Step::failure;
      }
      return Step::next;

    case UrlState::no_scheme:
      if (!base_ || (base_->opaque_path && ch != '#')) return Step::failure;
      if (base_->opaque_path && ch == '#') {
        url_.scheme = base_->scheme;
        scheme_changed();
        url_.path = base_->path;
        url_.opaque_path = true;
        url_.query = base_->query;
        url_.fragment.emplace();
        state_ = UrlState::fragment;
      } else if (base_->scheme != "file") {
        state_ = UrlState::relative;
        --pointer_;
      } else {
        state_ = UrlState::file;
        --pointer_;
      }
      return Step::next;

    case UrlState::special_relative_or_authority:
      if (ch == '/' && remaining().starts_with('/')) {
        state_ = UrlState::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = UrlState::relative;
        --pointer_;
      }
      return Step::next;

    case UrlState::path_or_authority:
      if (ch == '/') {
        state_ = UrlState::authority;
      } else {
        state_ = UrlState::path;
        --pointer_;
      }
      return Step::next;

    case UrlState::relative:
      url_.scheme = base_->scheme;
      scheme_changed();
      if (ch == '/' || (special() && ch == '\\')) {
        state_ = UrlState::relative_slash;
      } else {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.port = base_->port;
        url_.path = base_->path;
        url_.opaque_path = base_->opaque_path;
        url_.query = base_->query;
        if (ch == '?') {
          url_.query.emplace();
          state_ = UrlState::query;
        } else if (ch == '#') {
          url_.fragment.emplace();
          state_ = UrlState::fragment;
        } else if (ch != eof) {
          url_.query.reset();
          shorten(url_);
          state_ = UrlState::path;
          --pointer_;
        }
      }
      return Step::next;

    case UrlState::relative_slash:
      if (special() && (ch == '/' || ch == '\\')) {
        state_ = UrlState::special_authority_ignore_slashes;
      } else if (ch == '/') {
        state_ = UrlState::authority;
      } else {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.port = base_->port;
        state_ = UrlState::path;
        --pointer_;
      }
      return Step::next;

    case UrlState::special_authority_slashes:
      if (ch == '/' && remaining().starts_with('/')) {
        state_ = UrlState::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = UrlState::special_authority_ignore_slashes;
        --pointer_;
      }
      return Step::next;

    case UrlState::special_authority_ignore_slashes:
      if (ch != '/' && ch != '\\') {
        state_ = UrlState::authority;
        --pointer_;
      }
      return Step::next;

    case UrlState::authority:
      if (ch == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password : url_.username, b, userinfo_set);
        }
        buffer_.clear();
      } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return Step::failure;
        pointer_ -= static_cast<Index>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = UrlState::host;
      } else {
        const bool special_url = special();
        buffer_ += take_run([special_url](char c) {
          return c != '@' && c != '/' && c != '?' && c != '#' && !(special_url && c == '\\');
        });
      }
      return Step::next;

    case UrlState::host:
    case UrlState::hostname:
      if (overridden() && file_scheme()) {
        --pointer_;
        state_ = UrlState::file_host;
      } else if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return Step::failure;
        if (override_ == UrlState::hostname) return Step::failure;
        auto host = parse_host(buffer_, !special());
        if (!host) return Step::failure;
        set_host(url_, std::move(*host));
        buffer_.clear();
        state_ = UrlState::port;
      } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
        --pointer_;
        if (special() && buffer_.empty()) return Step::failure;
        if (overridden() && buffer_.empty() && (url_.includes_credentials() || url_.port))
          return Step::failure;
        auto host = parse_host(buffer_, !special());
        if (!host) return Step::failure;
        set_host(url_, std::move(*host));
        buffer_.clear();
        state_ = UrlState::path_start;
        if (overridden()) return Step::done;
      } else if (ch == '[' || ch == ']') {
        inside_brackets_ = ch == '[';
        buffer_.push_back(static_cast<char>(ch));
      } else {
        const bool special_url = special();
        buffer_ += take_run([special_url](char c) {
          return c != ':' && c != '/' && c != '?' && c != '#' && c != '[' && c != ']' &&
                 !(special_url && c == '\\');
        });
      }
      return Step::next;

    case UrlState::port:
      if (is_digit(ch)) {
        buffer_.push_back(static_cast<char>(ch));
      } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\') ||
                 overridden()) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            if (port > 0xFFFF) return Step::failure;
          }
          if (default_port(url_.scheme) == port)
            url_.port.reset();
          else
            url_.port = static_cast<std::uint16_t>(port);
          buffer_.clear();
          if (overridden()) return Step::done;
        }
        if (overridden()) return Step::failure;
        state_ = UrlState::path_start;
        --pointer_;
      } else {
        return Step::failure;
      }
      return Step::next;

    case UrlState::file:
      url_.scheme = "file";
      scheme_changed();
      url_.host_kind = HostKind::empty;
      url_.host.clear();
      if (ch == '/' || ch == '\\') {
        state_ = UrlState::file_slash;
      } else if (base_ && base_->scheme == "file") {
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (ch == '?') {
          url_.query.emplace();
          state_ = UrlState::query;
        } else if (ch == '#') {
          url_.fragment.emplace();
          state_ = UrlState::fragment;
        } else if (ch != eof) {
          url_.query.reset();
          if (!starts_with_windows_drive_letter(from_pointer()))
            shorten(url_);
          else
            url_.path.clear();
          state_ = UrlState::path;
          --pointer_;
        }
      } else {
        state_ = UrlState::path;
        --pointer_;
      }
      return Step::next;

    case UrlState::file_slash:
      if (ch == '/' || ch == '\\') {
        state_ = UrlState::file_host;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host_kind = base_->host_kind;
          url_.host = base_->host;
          const auto first = first_segment(base_->path);
          if (!starts_with_windows_drive_letter(from_pointer()) && first.size() == 2 &&
              is_alpha(first[0]) && first[1] == ':') {
            url_.path += '/';
            url_.path += first;
          }
        }
        state_ = UrlState::path;
        --pointer_;
      }
      return Step::next;

    case UrlState::file_host:
      if (ch == eof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        --pointer_;
        if (!overridden() && is_windows_drive_letter(buffer_)) {
          state_ = UrlState::path;  // the buffer is kept for the path state
        } else if (buffer_.empty()) {
          url_.host_kind = HostKind::empty;
          url_.host.clear();
          if (overridden()) return Step::done;
          state_ = UrlState::path_start;
        } else {
          auto host = parse_host(buffer_, !special());
          if (!host) return Step::failure;
          if (host->text == "localhost") host = Host{HostKind::empty, {}};
          set_host(url_, std::move(*host));
          if (overridden()) return Step::done;
          buffer_.clear();
          state_ = UrlState::path_start;
        }
      } else {
        buffer_.push_back(static_cast<char>(ch));
      }
      return Step::next;

    case UrlState::path_start:
      if (special()) {
        state_ = UrlState::path;
        if (ch != '/' && ch != '\\') --pointer_;
      } else if (!overridden() && ch == '?') {
        url_.query.emplace();
        state_ = UrlState::query;
      } else if (!overridden() && ch == '#') {
        url_.fragment.emplace();
        state_ = UrlState::fragment;
      } else if (ch != eof) {
        state_ = UrlState::path;
        if (ch != '/') --pointer_;
      } else if (overridden() && !url_.has_host()) {
        url_.path += '/';
      }
      return Step::next;

    case UrlState::path: {
      const bool slash = ch == '/' || (special() && ch == '\\');
      if (ch == eof || slash || (!overridden() && (ch == '?' || ch == '#'))) {
        if (is_double_dot(buffer_)) {
          shorten(url_);
          if (!slash) url_.path += '/';
        } else if (is_single_dot(buffer_)) {
          if (!slash) url_.path += '/';
        } else {
          if (file_scheme() && url_.path.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          if (url_.path.empty()) url_.path.reserve(input_.size());
          url_.path += '/';
          url_.path += buffer_;
        }
        buffer_.clear();
        if (ch == '?') {
          url_.query.emplace();
          state_ = UrlState::query;
        }
        if (ch == '#') {
          url_.fragment.emplace();
          state_ = UrlState::fragment;
        }
      } else {
        const bool special_url = special();
        const bool stops_at_query = !overridden();
        append_encoded(buffer_, take_run([=](char c) {
                         return c != '/' && !(special_url && c == '\\') &&
                                !(stops_at_query && (c == '?' || c == '#'));
                       }),
                       path_set);
      }
      return Step::next;
    }

    case UrlState::opaque_path:
      if (ch == '?') {
        url_.query.emplace();
        state_ = UrlState::query;
      } else if (ch == '#') {
        url_.fragment.emplace();
        state_ = UrlState::fragment;
      } else if (ch == ' ') {
        const auto rest = remaining();
        if (rest.starts_with('?') || rest.starts_with('#'))
          url_.path += "%20";
        else
          url_.path += ' ';
      } else if (ch != eof) {
        append_encoded(url_.path, static_cast<char>(ch), c0_control_set);
      }
      return Step::next;

    case UrlState::query:
      if ((!overridden() && ch == '#') || ch == eof) {
        if (!url_.query) url_.query.emplace();
        url_.query->reserve(url_.query->size() + buffer_.size());
        append_encoded(*url_.query, buffer_, special() ? special_query_set : query_set);
        buffer_.clear();
        if (ch == '#') {
          url_.fragment.emplace();
          state_ = UrlState::fragment;
        }
      } else {
        const bool stops_at_fragment = !overridden();
        buffer_ += take_run([=](char c) { return !(stops_at_fragment && c == '#'); });
      }
      return Step::next;

    case UrlState::fragment:
      if (ch != eof) {
        if (!url_.fragment) url_.fragment.emplace();
        append_encoded(*url_.fragment, take_run([](char) { return true; }), fragment_set);
      }
      return Step::next;
  }
  return Step::failure;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

void UrlParts::set_port(std::optional<std::uint16_t> port) {
  port_size = 0;
  if (!port) return;
  char reversed[5];
  unsigned value = *port;
  do {
    reversed[port_size++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::uint8_t i = 0; i < port_size; ++i) port_digits[i] = reversed[port_size - 1 - i];
}

UrlParts Url::parts() const {
  UrlParts parts;
  parts.scheme = scheme;
  parts.username = username;
  parts.password = password;
  parts.host = host;
  parts.path = path;
  if (query) parts.query = *query;
  if (fragment) parts.fragment = *fragment;
  parts.set_port(port);
  return parts;
}

namespace {

// find_first_of without a memchr call per character.
template <typename Stop>
std::size_t find_stop(std::string_view text, Stop stop) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (stop(text[i])) return i;
  return std::string_view::npos;
}

}  // namespace

std::optional<UrlParts> simple_url_parts(std::string_view input) {
  const auto scheme_end = input.find(':');
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  const auto scheme = input.substr(0, scheme_end);
  if (scheme == "file" || !is_special_scheme(scheme)) return std::nullopt;
  auto rest = input.substr(scheme_end + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  for (char c : rest)  // spaces, controls, tabs, newlines and non-ASCII change the text
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return std::nullopt;

  UrlParts parts;
  parts.scheme = scheme;
  const auto authority_end =
      find_stop(rest, [](char c) { return c == '/' || c == '?' || c == '#' || c == '\\'; });
  if (authority_end != std::string_view::npos && rest[authority_end] == '\\') return std::nullopt;
  auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // A lower-case domain that does not end in a number, then an optional port.
  const auto colon = authority.find(':');
  const auto host = authority.substr(0, colon);
  if (host.empty()) return std::nullopt;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_'))
      return std::nullopt;
  auto last_label = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  last_label = last_label.substr(
      last_label.rfind('.') == std::string_view::npos ? 0 : last_label.rfind('.') + 1);
  bool numeric = !last_label.empty();
  for (char c : last_label) numeric = numeric && is_digit(c);
  if (numeric || last_label.starts_with("0x")) return std::nullopt;
  parts.host = host;
  if (colon != std::string_view::npos) {
    const auto digits = authority.substr(colon + 1);
    if (digits.size() > 5) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 0xFFFF) return std::nullopt;
    if (!digits.empty() && default_port(scheme) != port)
      parts.set_port(static_cast<std::uint16_t>(port));
  }

  // The path, kept as written when no segment is a dot segment and nothing needs encoding.
  const auto path_end = find_stop(rest, [](char c) { return c == '?' || c == '#'; });
  const auto path = rest.substr(0, path_end);
  if (path.empty()) {
    parts.path = "/";
  } else {
    for (std::size_t start = 1; start <= path.size();) {
      auto end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const auto segment = path.substr(start, end - start);
      if (is_single_dot(segment) || is_double_dot(segment)) return std::nullopt;
      start = end + 1;
    }
    for (char c : path)  // a backslash is a slash in a special URL
      if (encode_table[path_set][static_cast<unsigned char>(c)] || c == '\\') return std::nullopt;
    parts.path = path;
  }
  rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  if (rest.starts_with('?')) {
    const auto query_end = rest.find('#');
    parts.query = rest.substr(1, query_end == std::string_view::npos ? query_end : query_end - 1);
    for (char c : parts.query)
      if (encode_table[special_query_set][static_cast<unsigned char>(c)]) return std::nullopt;
    rest = query_end == std::string_view::npos ? std::string_view() : rest.substr(query_end);
  }
  if (rest.starts_with('#')) {
    parts.fragment = rest.substr(1);
    for (char c : parts.fragment)
      if (encode_table[fragment_set][static_cast<unsigned char>(c)]) return std::nullopt;
  }
  return parts;
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme;
  out.push_back(':');
  if (has_host()) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  Url url;
  const PreparedInput prepared(input, true);
  Parser parser(prepared.view(), base, url, std::nullopt);
  if (parser.run() == Outcome::failure) return std::nullopt;
  return url;
}

bool parse_url_into(std::string_view input, Url& url, UrlState state_override) {
  const PreparedInput prepared(input, false);
  Parser parser(prepared.view(), nullptr, url, state_override);
  return parser.run() == Outcome::done;
}

void set_url_username(Url& url, std::string_view username) {
  url.username.clear();
  std::string scalars;
  append_scalar_values(scalars, username);
  append_encoded(url.username, scalars, userinfo_set);
}

void set_url_password(Url& url, std::string_view password) {
  url.password.clear();
  std::string scalars;
  append_scalar_values(scalars, password);
  append_encoded(url.password, scalars, userinfo_set);
}

}  // namespace shell
