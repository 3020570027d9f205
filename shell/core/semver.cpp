/*
 * Parses version text into SemVer with a one-pass cursor parser, prints a SemVer back to text and
 * orders versions. Parser::run reads major, minor and patch through number and dot, then an
 * optional pre-release part after "-" and build part after "+" through identifiers; each helper
 * advances pos_ and hands back the first problem as a message instead of throwing.
 * compare_precedence compares the three numbers, then the pre-release identifiers through
 * compare_identifier. operator<=> uses the build list only to break ties that precedence leaves.
 */
#include "shell/core/semver.hpp"

#include <algorithm>
#include <limits>

namespace shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view id) { return !id.empty() && std::ranges::all_of(id, is_digit); }

// Names a character for error messages: control bytes and bytes from 0x7f up are shown as two hex
// digits so the message stays printable (a newline gives "byte 0x0a"); any other character is
// quoted as it is.
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(c);
    return std::string("byte 0x") + hex[b >> 4] + hex[b & 15];
  }
  return std::string("character '") + c + "'";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The order is fixed: three numbers with a dot after the first two, then at most one "-" part,
  // then at most one "+" part. A pre-release part stops on "+" without consuming it, which is why
  // the "+" check follows it.
  std::expected<SemVer, std::string> run() {
    if (text_.empty()) return std::unexpected("empty string, expected a semantic version");
    SemVer v;
    auto major = number("major");
    if (!major) return std::unexpected(major.error());
    if (auto d = dot("major"); !d) return std::unexpected(d.error());
    auto minor = number("minor");
    if (!minor) return std::unexpected(minor.error());
    if (auto d = dot("minor"); !d) return std::unexpected(d.error());
    auto patch = number("patch");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (at_end()) return v;
    if (peek() == '-') {
      ++pos_;
      auto ids = identifiers("pre-release", true);
      if (!ids) return std::unexpected(ids.error());
      v.pre_release = std::move(*ids);
    }
    if (!at_end() && peek() == '+') {
      ++pos_;
      auto ids = identifiers("build metadata", false);
      if (!ids) return std::unexpected(ids.error());
      v.build = std::move(*ids);
    }
    // Only a character after the patch number that starts neither part can be left over.
    if (!at_end())
      return std::unexpected("unexpected " + describe(peek()) + " after patch version number");
    return v;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Reads the longest digit run from pos_. The overflow test runs before the multiply: value >
  // (max - d) / 10 means value * 10 + d would pass the maximum. With value 1844674407370955161, d
  // = 5 passes and yields the maximum, while d = 6 fails.
  std::expected<std::uint64_t, std::string> number(const char* part) {
    const std::string what = std::string(part) + " version number";
    if (at_end()) return std::unexpected("unexpected end of input while parsing " + what);
    if (!is_digit(peek()))
      return std::unexpected("unexpected " + describe(peek()) + " while parsing " + what);
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    while (!at_end() && is_digit(peek())) {
      const unsigned d = static_cast<unsigned>(peek() - '0');
      if (value > (max - d) / 10)
        return std::unexpected("value of " + what + " exceeds 18446744073709551615");
      value = value * 10 + d;
      ++pos_;
    }
    // Checked after the whole run is read, so "0" passes but "01" fails with this message rather
    // than a later one.
    if (pos_ - start > 1 && text_[start] == '0')
      return std::unexpected("invalid leading zero in " + what);
    return value;
  }

  std::expected<void, std::string> dot(const char* after) {
    const std::string what = std::string(after) + " version number";
    if (at_end()) return std::unexpected("unexpected end of input after " + what);
    if (peek() != '.') return std::unexpected("unexpected " + describe(peek()) + " after " + what);
    ++pos_;
    return {};
  }

  // Identifiers up to the end, or up to "+" when reading the pre-release part.
  std::expected<std::vector<std::string>, std::string> identifiers(const char* part,
                                                                   bool pre_release) {
    // Each pass reads one run of letters, digits and "-". An empty run covers "..", a trailing "."
    // or "-", "-+" and a stray character: "1.0.0-a..b" fails with the empty-segment message at the
    // second ".", "1.0.0-!" with "unexpected character".
    std::vector<std::string> ids;
    while (true) {
      const std::size_t start = pos_;
      while (!at_end() && is_identifier_char(peek())) ++pos_;
      std::string_view id = text_.substr(start, pos_ - start);
      if (id.empty()) {
        if (at_end()) return std::unexpected(std::string("empty identifier segment in ") + part);
        if (peek() == '.' || (pre_release && peek() == '+'))
          return std::unexpected(std::string("empty identifier segment in ") + part);
        return std::unexpected("unexpected " + describe(peek()) + " in " + part);
      }
      // Only numeric pre-release identifiers reject leading zeros; build metadata such as "001" is
      // kept as written.
      if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0')
        return std::unexpected(std::string("invalid leading zero in ") + part + " identifier");
      ids.emplace_back(id);
      if (at_end()) return ids;
      if (peek() == '.') {
        ++pos_;
        continue;
      }
      // pos_ stays on "+" so that run() reads the build part next.
      if (pre_release && peek() == '+') return ids;
      return std::unexpected("unexpected " + describe(peek()) + " in " + part);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numeric identifiers rank below alphanumeric ones. Two numeric ones compare by length first, so
// "2" < "10" without converting, and digit runs too long for any integer still compare correctly.
// Alphanumeric ones compare byte by byte, so "Z" < "a".
std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

// Dot-separated text of the identifiers; an empty list gives "", which to_string tests for before
// adding "-" or "+".
std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  return Parser(text).run();
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release version precedes its normal version.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  // Shared identifiers are compared in order; when all are equal, the longer list ranks higher, so
  // 1.0.0-alpha < 1.0.0-alpha.1.
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  return a.pre_release.size() <=> b.pre_release.size();
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  const auto p = compare_precedence(a, b);
  if (p < 0) return std::strong_ordering::less;
  if (p > 0) return std::strong_ordering::greater;
  // Equal precedence: pre-release identifiers are then equal as texts too (numeric ones carry no
  // leading zeros), so only the build part is left.
  return a.build <=> b.build;
}

}  // namespace shell
