/*
 * Declares the steps that turn URL pattern text into something that can be matched. Input is
 * decoded to code points and tokenized into a list that always ends with an end token.
 * PatternParser then walks those tokens into Parts, encoding fixed text through a caller-supplied
 * callback. The parts are rendered back into a regular expression or a pattern string, and a
 * Component keeps them together with a shape that lets it match without a regexp when it can. The
 * canonicalize functions and process_init work on the separate component values of a
 * UrlPatternInit.
 */
#pragma once
// The steps of URL Pattern compilation, each in a file of its own: the tokenizer, the pattern
// parser, the constructor-string parser, canonicalisation and matching. For url_pattern.cpp
// and its steps only.

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/url.hpp"
#include "shell/core/url_pattern.hpp"

namespace shell::url_pattern_detail {

// ---- Code points (url_pattern_tokenizer.cpp) ----

std::u32string to_code_points(std::string_view in);
void append_utf8(std::string& out, char32_t cp);
std::string to_utf8(std::u32string_view cps);
char32_t first_code_point(std::string_view s);
inline constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_valid_name_code_point(char32_t c, bool first);

// ---- Tokenizer (url_pattern_tokenizer.cpp) ----

enum class TokenType {
  open,
  close,
  regexp,
  name,
  character,
  escaped_char,
  other_modifier,
  asterisk,
  end,
  invalid_char,
};

// value holds only the token's payload. A name token omits its ":", a regexp token omits its
// parentheses, and an escaped_char token holds just the escaped code point. index still points at
// the ":", "(" or "\" that starts the token.
struct Token {
  TokenType type;
  std::size_t index;  // code point position in the input
  std::u32string value;
};

// strict fails the whole tokenize call on the first error. lenient records the offending text as
// an invalid_char token and carries on scanning.
enum class TokenizePolicy { strict, lenient };

std::string describe_position(std::size_t index);
std::expected<std::vector<Token>, std::string> tokenize(const std::u32string& input,
                                                        TokenizePolicy policy);

// ---- Parts and the pattern parser (url_pattern_parser.cpp) ----

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

// Parts made from buffered text are fixed_text, carry the encoded text in value, have no modifier,
// and have an empty name, prefix and suffix.
struct Part {
  PartType type;
  std::string value;
  Modifier modifier;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct Options {
  char delimiter = 0;  // 0: none
  char prefix = 0;     // 0: none
  bool ignore_case = false;
};

inline constexpr Options default_options{};
// Hostnames split segments at "." with no implicit prefix. Pathnames split at "/" and also treat
// "/" as the prefix of a group; segment_wildcard_regexp is derived from these two characters.
inline constexpr Options hostname_options{'.', 0, false};
inline constexpr Options pathname_options{'/', '/', false};

using EncodingCallback = std::expected<std::string, std::string> (*)(std::string_view);

inline constexpr std::string_view full_wildcard_regexp = ".*";

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);
std::string_view modifier_text(Modifier modifier);
std::string segment_wildcard_regexp(const Options& options);
std::string_view token_description(const Token& token);

// Holds the state of a single parse. tokens_ is read through the cursor index_, finished parts
// collect in parts_, and literal text waits in pending_fixed_value_ until something flushes it.
// Helpers report failure by returning false or null after setting error_.
class PatternParser {
 public:
  PatternParser(const Options& options, EncodingCallback encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  std::expected<std::vector<Part>, std::string> parse(std::string_view input);

 private:
  // Reads tokens_[index_] without a bounds check, so it relies on the list ending with the end
  // token that tokenize appends. It advances only on a match. The returned pointer stays valid
  // while tokens_ is not modified.
  const Token* try_consume(TokenType type) {
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  // A "+" or "?" token is preferred; an asterisk is taken only when neither is next.
  const Token* try_consume_modifier() {
    if (auto token = try_consume(TokenType::other_modifier)) return token;
    return try_consume(TokenType::asterisk);
  }
  // A regexp token is taken whenever one is next. An asterisk stands for the group's wildcard only
  // when there is no name token, so in ":id*" the asterisk is left unconsumed here.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    auto token = try_consume(TokenType::regexp);
    if (!name_token && !token) token = try_consume(TokenType::asterisk);
    return token;
  }
  // On a mismatch the cursor stays put and error_ reads like "unexpected <token description> at
  // position 7".
  bool consume_required(TokenType type) {
    if (try_consume(type)) return true;
    const Token& found = tokens_[index_];
    error_ = "unexpected " + std::string(token_description(found)) + " " +
             describe_position(found.index);
    return false;
  }
  // Joins consecutive character and escaped_char tokens as UTF-8. Escaped text loses its
  // backslash, since the token value holds only the escaped code point. Returns an empty string if
  // the next token is neither kind.
  std::string consume_text() {
    std::string result;
    for (;;) {
      auto token = try_consume(TokenType::character);
      if (!token) token = try_consume(TokenType::escaped_char);
      if (!token) return result;
      result += to_utf8(token->value);
    }
  }
  // On failure the callback's error becomes error_ and out is left as it was.
  bool encode(std::string_view text, std::string& out) {
    auto encoded = encode_(text);
    if (!encoded) {
      error_ = std::move(encoded.error());
      return false;
    }
    out = std::move(*encoded);
    return true;
  }
  // An empty buffer adds nothing and succeeds. If encoding fails, the buffer is kept and false is
  // returned.
  bool maybe_add_part_from_pending_fixed_value() {
    if (pending_fixed_value_.empty()) return true;
    std::string encoded;
    if (!encode(pending_fixed_value_, encoded)) return false;
    pending_fixed_value_.clear();
    parts_.push_back({PartType::fixed_text, std::move(encoded), Modifier::none, {}, {}, {}});
    return true;
  }
  bool add_part(std::string prefix, const Token* name_token, const Token* regexp_or_wildcard,
                std::string suffix, const Token* modifier_token);

  Options options_;
  EncodingCallback encode_;
  // Computed once in the constructor from the options, not on every group.
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::vector<Part> parts_;
  std::string pending_fixed_value_;
  int next_numeric_name_ = 0;
  std::string error_;
};

std::string generate_regular_expression(const std::vector<Part>& parts, const Options& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

// ---- Matching (url_pattern_matching.cpp) ----

bool ascii_iequals(std::string_view a, std::string_view b);
std::size_t line_terminator_length(std::string_view s, std::size_t i);
bool has_line_terminator(std::string_view s);

// The compiled form of one URL component. parts and options come from parsing, shape selects a
// direct string comparison or the regexp path, and head and tail hold the fixed text that the
// direct shapes compare against.
struct Component {
  enum class Shape { exact, any, affix, parts, regexp };

  std::string pattern_string;
  std::vector<Part> parts;
  Options options;
  bool has_regexp_groups = false;
  Shape shape = Shape::parts;
  std::string head;  // exact text, or the text before the one wildcard
  std::string tail;  // the text after it
  std::optional<std::regex> regexp;

  bool matches(std::string_view input) const;

  // Fixed text around at most one plain "*" compares directly.
  void choose_shape();
};

std::expected<Component, std::string> compile_component(std::string_view input,
                                                        EncodingCallback encode,
                                                        const Options& options);

// ---- Canonicalisation (url_pattern_canonicalize.cpp) ----

std::expected<std::string, std::string> canonicalize_protocol(std::string_view value);
std::expected<std::string, std::string> canonicalize_username(std::string_view value);
std::expected<std::string, std::string> canonicalize_password(std::string_view value);
std::expected<std::string, std::string> canonicalize_hostname(std::string_view value);
std::expected<std::string, std::string> canonicalize_ipv6_hostname(std::string_view value);
std::expected<std::string, std::string> canonicalize_port(std::string_view value);
std::expected<std::string, std::string> canonicalize_pathname(std::string_view value);
std::expected<std::string, std::string> canonicalize_opaque_pathname(std::string_view value);
std::expected<std::string, std::string> canonicalize_search(std::string_view value);
std::expected<std::string, std::string> canonicalize_hash(std::string_view value);
bool hostname_pattern_is_ipv6(std::string_view input);
bool matches_special_scheme(const Component& protocol);
bool is_absolute_pathname(std::string_view input);
std::expected<UrlPatternInit, std::string> process_init(const UrlPatternInit& init);

}  // namespace shell::url_pattern_detail
