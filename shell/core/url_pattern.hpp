#pragma once
// URL patterns after the WHATWG URL Pattern standard: constructor strings and component
// inits, the tokenizer and pattern parser (fixed text, ":name" groups, "(regexp)" groups,
// "*" wildcards, "{...}" groups with "?", "+" and "*" modifiers), per-component
// canonicalisation, and `test`.
//
// Matching runs on the part list itself (linear in the input) unless a component holds a
// regexp group; those components use std::regex (ECMAScript grammar), which accepts the
// regexps it knows rather than the full JavaScript "v"-flag grammar. A regexp component refuses
// inputs longer than `regexp_input_limit` bytes (the test then fails, counting as no match)
// because the library's recursive matcher would otherwise exhaust the stack. Group names are
// ASCII identifiers.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/url.hpp"

namespace shell {

struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

inline constexpr std::size_t regexp_input_limit = 2048;

// Splits a constructor string ("https://example.com/:id") into its components, without
// canonicalising them. The error is the reason.
std::expected<UrlPatternInit, std::string> parse_url_pattern_string(std::string_view input);

class UrlPattern {
 public:
  // From a constructor string, resolved against `base_url` when given. The error is the reason.
  static std::expected<UrlPattern, std::string> create(
      std::string_view input, std::optional<std::string_view> base_url = std::nullopt,
      UrlPatternOptions options = {});
  static std::expected<UrlPattern, std::string> create(const UrlPatternInit& init,
                                                       UrlPatternOptions options = {});

  // False also when the input is not a URL.
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const Url& url) const;
  bool test(const UrlParts& url) const;

  // The normalised pattern strings.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

  struct Impl;

 private:
  explicit UrlPattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace shell
