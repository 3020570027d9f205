#pragma once
// Semantic Versioning 2.0.0 versions: parsing, equality and precedence.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // The whole text must be one version: no blanks, no "v" prefix, nothing after it.
  static std::expected<SemVer, std::string> parse(std::string_view text);

  std::string to_string() const;

  // Value equality: the build part counts.
  friend bool operator==(const SemVer&, const SemVer&) = default;
  // Precedence first; versions of equal precedence are ordered by their build part so that the
  // order agrees with ==.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
};

// Precedence as the standard defines it: the build part is ignored.
std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace shell
