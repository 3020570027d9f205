#include "shell/core/url_pattern.hpp"

#include <array>
#include <functional>
#include <regex>
#include <vector>

namespace shell {
namespace {

// ---- Code points ------------------------------------------------------------------------------

std::u32string to_code_points(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    int length = b < 0x80                 ? 1
                 : b >= 0xC2 && b <= 0xDF ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    char32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    bool valid = length != 0 && i + static_cast<std::size_t>(length) <= in.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (valid && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      valid = false;
    if (!valid) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

char32_t first_code_point(std::string_view s) {
  const auto cps = to_code_points(s.substr(0, 4));
  return cps.empty() ? 0 : cps.front();
}

constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// IdentifierStart / IdentifierPart, limited to ASCII (plus the joiners).
bool is_valid_name_code_point(char32_t c, bool first) {
  const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
  if (first) return start;
  return start || is_ascii_digit(c) || c == U'\u200C' || c == U'\u200D';
}

// ---- Tokenizer --------------------------------------------------------------------------------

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

struct Token {
  TokenType type;
  std::size_t index;  // code point position in the input
  std::u32string value;
};

enum class TokenizePolicy { strict, lenient };

std::string describe_position(std::size_t index) { return "at position " + std::to_string(index); }

class Tokenizer {
 public:
  Tokenizer(const std::u32string& input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  std::expected<std::vector<Token>, std::string> run();

 private:
  void get_next_code_point() { code_point_ = input_[next_index_++]; }
  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }
  void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                 std::size_t value_length) {
    tokens_.push_back({type, index_, input_.substr(value_position, value_length)});
    index_ = next_position;
  }
  void add_token_with_default_length(TokenType type, std::size_t next_position,
                                     std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  void add_token_with_default_position_and_length(TokenType type) {
    add_token_with_default_length(type, next_index_, index_);
  }
  // False under the strict policy: the pattern is invalid.
  bool process_error(std::size_t next_position, std::size_t value_position, const char* what) {
    if (policy_ == TokenizePolicy::strict) {
      error_ = std::string(what) + " " + describe_position(index_);
      return false;
    }
    add_token_with_default_length(TokenType::invalid_char, next_position, value_position);
    return true;
  }

  const std::u32string& input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::string error_;
};

std::expected<std::vector<Token>, std::string> Tokenizer::run() {
  const std::size_t length = input_.size();
  while (index_ < length) {
    seek_and_get_next_code_point(index_);
    if (code_point_ == '*') {
      add_token_with_default_position_and_length(TokenType::asterisk);
      continue;
    }
    if (code_point_ == '+' || code_point_ == '?') {
      add_token_with_default_position_and_length(TokenType::other_modifier);
      continue;
    }
    if (code_point_ == '\\') {
      if (index_ == length - 1) {
        if (!process_error(next_index_, index_, "a trailing \"\\\" escapes nothing"))
          return std::unexpected(error_);
        continue;
      }
      const std::size_t escaped_index = next_index_;
      get_next_code_point();
      add_token_with_default_length(TokenType::escaped_char, next_index_, escaped_index);
      continue;
    }
    if (code_point_ == '{') {
      add_token_with_default_position_and_length(TokenType::open);
      continue;
    }
    if (code_point_ == '}') {
      add_token_with_default_position_and_length(TokenType::close);
      continue;
    }
    if (code_point_ == ':') {
      std::size_t name_position = next_index_;
      const std::size_t name_start = name_position;
      while (name_position < length) {
        seek_and_get_next_code_point(name_position);
        if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
        name_position = next_index_;
      }
      if (name_position <= name_start) {
        if (!process_error(name_start, index_, "a \":\" without a group name"))
          return std::unexpected(error_);
        continue;
      }
      add_token_with_default_length(TokenType::name, name_position, name_start);
      continue;
    }
    if (code_point_ == '(') {
      int depth = 1;
      std::size_t regexp_position = next_index_;
      const std::size_t regexp_start = regexp_position;
      const char* error = nullptr;
      while (regexp_position < length) {
        seek_and_get_next_code_point(regexp_position);
        if (code_point_ >= 0x80) {
          error = "a non-ASCII code point in a regexp group";
          break;
        }
        if (regexp_position == regexp_start && code_point_ == '?') {
          error = "a regexp group that begins with \"?\"";
          break;
        }
        if (code_point_ == '\\') {
          if (regexp_position == length - 1) {
            error = "an unterminated regexp group";
            break;
          }
          get_next_code_point();
          if (code_point_ >= 0x80) {
            error = "a non-ASCII code point in a regexp group";
            break;
          }
          regexp_position = next_index_;
          continue;
        }
        if (code_point_ == ')') {
          if (--depth == 0) {
            regexp_position = next_index_;
            break;
          }
        } else if (code_point_ == '(') {
          ++depth;
          if (regexp_position == length - 1) {
            error = "an unterminated regexp group";
            break;
          }
          const std::size_t temporary_position = next_index_;
          get_next_code_point();
          if (code_point_ != '?') {
            error = "a capturing group inside a regexp group";
            break;
          }
          next_index_ = temporary_position;
        }
        regexp_position = next_index_;
      }
      if (error) {
        if (!process_error(regexp_start, index_, error)) return std::unexpected(error_);
        continue;
      }
      if (depth != 0) {
        if (!process_error(regexp_start, index_, "an unterminated regexp group"))
          return std::unexpected(error_);
        continue;
      }
      const std::size_t regexp_length = regexp_position - regexp_start - 1;
      if (regexp_length == 0) {
        if (!process_error(regexp_start, index_, "an empty regexp group"))
          return std::unexpected(error_);
        continue;
      }
      add_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
      continue;
    }
    add_token_with_default_position_and_length(TokenType::character);
  }
  add_token_with_default_length(TokenType::end, index_, index_);
  return std::move(tokens_);
}

std::expected<std::vector<Token>, std::string> tokenize(const std::u32string& input,
                                                        TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

// ---- Parts ------------------------------------------------------------------------------------

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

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

constexpr Options default_options{};
constexpr Options hostname_options{'.', 0, false};
constexpr Options pathname_options{'/', '/', false};

using EncodingCallback = std::expected<std::string, std::string> (*)(std::string_view);

constexpr std::string_view full_wildcard_regexp = ".*";

std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  return result;
}

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  return result;
}

std::string_view modifier_text(Modifier modifier) {
  switch (modifier) {
    case Modifier::zero_or_more:
      return "*";
    case Modifier::optional:
      return "?";
    case Modifier::one_or_more:
      return "+";
    case Modifier::none:
      break;
  }
  return "";
}

std::string segment_wildcard_regexp(const Options& options) {
  std::string result = "[^";
  if (options.delimiter) result += escape_regexp_string(std::string_view(&options.delimiter, 1));
  result += "]+?";
  return result;
}

std::string_view token_description(const Token& token) {
  switch (token.type) {
    case TokenType::open:
      return "\"{\"";
    case TokenType::close:
      return "\"}\"";
    case TokenType::regexp:
      return "a regexp group";
    case TokenType::name:
      return "a named group";
    case TokenType::character:
    case TokenType::escaped_char:
    case TokenType::invalid_char:
      return "a character";
    case TokenType::other_modifier:
    case TokenType::asterisk:
      return "a modifier";
    case TokenType::end:
      return "the end";
  }
  return "a token";
}

class PatternParser {
 public:
  PatternParser(const Options& options, EncodingCallback encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  std::expected<std::vector<Part>, std::string> parse(std::string_view input);

 private:
  const Token* try_consume(TokenType type) {
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  const Token* try_consume_modifier() {
    if (auto token = try_consume(TokenType::other_modifier)) return token;
    return try_consume(TokenType::asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    auto token = try_consume(TokenType::regexp);
    if (!name_token && !token) token = try_consume(TokenType::asterisk);
    return token;
  }
  bool consume_required(TokenType type) {
    if (try_consume(type)) return true;
    const Token& found = tokens_[index_];
    error_ = "unexpected " + std::string(token_description(found)) + " " +
             describe_position(found.index);
    return false;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      auto token = try_consume(TokenType::character);
      if (!token) token = try_consume(TokenType::escaped_char);
      if (!token) return result;
      result += to_utf8(token->value);
    }
  }
  bool encode(std::string_view text, std::string& out) {
    auto encoded = encode_(text);
    if (!encoded) {
      error_ = std::move(encoded.error());
      return false;
    }
    out = std::move(*encoded);
    return true;
  }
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
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::vector<Part> parts_;
  std::string pending_fixed_value_;
  int next_numeric_name_ = 0;
  std::string error_;
};

bool PatternParser::add_part(std::string prefix, const Token* name_token,
                             const Token* regexp_or_wildcard, std::string suffix,
                             const Token* modifier_token) {
  Modifier modifier = Modifier::none;
  if (modifier_token) {
    if (modifier_token->value == U"?")
      modifier = Modifier::optional;
    else if (modifier_token->value == U"*")
      modifier = Modifier::zero_or_more;
    else if (modifier_token->value == U"+")
      modifier = Modifier::one_or_more;
  }
  if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
    pending_fixed_value_ += prefix;
    return true;
  }
  if (!maybe_add_part_from_pending_fixed_value()) return false;
  if (!name_token && !regexp_or_wildcard) {
    if (prefix.empty()) return true;
    std::string encoded;
    if (!encode(prefix, encoded)) return false;
    parts_.push_back({PartType::fixed_text, std::move(encoded), modifier, {}, {}, {}});
    return true;
  }
  std::string regexp_value;
  if (!regexp_or_wildcard)
    regexp_value = segment_wildcard_;
  else if (regexp_or_wildcard->type == TokenType::asterisk)
    regexp_value = full_wildcard_regexp;
  else
    regexp_value = to_utf8(regexp_or_wildcard->value);
  PartType type = PartType::regexp;
  if (regexp_value == segment_wildcard_) {
    type = PartType::segment_wildcard;
    regexp_value.clear();
  } else if (regexp_value == full_wildcard_regexp) {
    type = PartType::full_wildcard;
    regexp_value.clear();
  }
  std::string name;
  if (name_token)
    name = to_utf8(name_token->value);
  else
    name = std::to_string(next_numeric_name_++);
  for (const auto& part : parts_) {
    if (part.name == name) {
      error_ = "the group name \"" + name + "\" is used twice";
      return false;
    }
  }
  std::string encoded_prefix;
  std::string encoded_suffix;
  if (!encode(prefix, encoded_prefix) || !encode(suffix, encoded_suffix)) return false;
  parts_.push_back({type, std::move(regexp_value), modifier, std::move(name),
                    std::move(encoded_prefix), std::move(encoded_suffix)});
  return true;
}

std::expected<std::vector<Part>, std::string> PatternParser::parse(std::string_view input) {
  auto tokens = tokenize(to_code_points(input), TokenizePolicy::strict);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  tokens_ = std::move(*tokens);
  const std::string prefix_code_point =
      options_.prefix ? std::string(1, options_.prefix) : std::string();
  while (index_ < tokens_.size()) {
    const Token* char_token = try_consume(TokenType::character);
    const Token* name_token = try_consume(TokenType::name);
    const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
    if (name_token || regexp_or_wildcard) {
      std::string prefix = char_token ? to_utf8(char_token->value) : std::string();
      if (!prefix.empty() && prefix != prefix_code_point) {
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      if (!maybe_add_part_from_pending_fixed_value()) return std::unexpected(error_);
      const Token* modifier_token = try_consume_modifier();
      if (!add_part(std::move(prefix), name_token, regexp_or_wildcard, {}, modifier_token))
        return std::unexpected(error_);
      continue;
    }
    const Token* fixed_token = char_token;
    if (!fixed_token) fixed_token = try_consume(TokenType::escaped_char);
    if (fixed_token) {
      pending_fixed_value_ += to_utf8(fixed_token->value);
      continue;
    }
    if (try_consume(TokenType::open)) {
      std::string prefix = consume_text();
      name_token = try_consume(TokenType::name);
      regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      std::string suffix = consume_text();
      if (!consume_required(TokenType::close)) return std::unexpected(error_);
      const Token* modifier_token = try_consume_modifier();
      if (!add_part(std::move(prefix), name_token, regexp_or_wildcard, std::move(suffix),
                    modifier_token))
        return std::unexpected(error_);
      continue;
    }
    if (!maybe_add_part_from_pending_fixed_value()) return std::unexpected(error_);
    if (!consume_required(TokenType::end)) return std::unexpected(error_);
  }
  return std::move(parts_);
}

std::string generate_regular_expression(const std::vector<Part>& parts, const Options& options) {
  std::string result = "^";
  for (const auto& part : parts) {
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier_text(part.modifier);
      }
      continue;
    }
    std::string regexp_value = part.value;
    if (part.type == PartType::segment_wildcard)
      regexp_value = segment_wildcard_regexp(options);
    else if (part.type == PartType::full_wildcard)
      regexp_value = full_wildcard_regexp;
    const auto modifier = modifier_text(part.modifier);
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
        result += "(" + regexp_value + ")";
        result += modifier;
      } else {
        result += "((?:" + regexp_value + ")";
        result += modifier;
        result += ")";
      }
      continue;
    }
    const auto prefix = escape_regexp_string(part.prefix);
    const auto suffix = escape_regexp_string(part.suffix);
    if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
      result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")";
      result += modifier;
      continue;
    }
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix +
              "(?:" + regexp_value + "))*)" + suffix + ")";
    if (part.modifier == Modifier::zero_or_more) result += "?";
  }
  result += "$";
  return result;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  const std::string prefix_code_point =
      options.prefix ? std::string(1, options.prefix) : std::string();
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_text(part.modifier);
      continue;
    }
    const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != prefix_code_point);
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == Modifier::none && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::fixed_text)
        needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
      else
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name[0]));
    }
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::fixed_text && !previous->value.empty() && options.prefix != 0 &&
        previous->value.back() == options.prefix)
      needs_grouping = true;
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::full_wildcard) {
      if (!custom_name &&
          (!previous || previous->type == PartType::fixed_text ||
           previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty()))
        result += "*";
      else
        result += "(" + std::string(full_wildcard_regexp) + ")";
    }
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false))
      result += "\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_text(part.modifier);
  }
  return result;
}

// ---- Matching ---------------------------------------------------------------------------------

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "." stops at line terminators: LF, CR, U+2028, U+2029.
std::size_t line_terminator_length(std::string_view s, std::size_t i) {
  if (s[i] == '\n' || s[i] == '\r') return 1;
  if (static_cast<unsigned char>(s[i]) == 0xE2 && i + 2 < s.size() &&
      static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
       static_cast<unsigned char>(s[i + 2]) == 0xA9))
    return 3;
  return 0;
}

bool has_line_terminator(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c == '\n' || c == '\r' || c == 0xE2) && line_terminator_length(s, i) != 0) return true;
  }
  return false;
}

// The set of input positions a match can have reached.
using Positions = std::vector<char>;

struct Simulation {
  std::string_view input;
  char delimiter;
  bool ignore_case;

  bool literal_at(std::string_view literal, std::size_t at) const {
    if (at + literal.size() > input.size()) return false;
    const auto text = input.substr(at, literal.size());
    return ignore_case ? ascii_iequals(text, literal) : text == literal;
  }

  Positions literal(const Positions& in, std::string_view text) const {
    Positions out(in.size(), 0);
    for (std::size_t i = 0; i < in.size(); ++i)
      if (in[i] && literal_at(text, i)) out[i + text.size()] = 1;
    return out;
  }

  // One or more code points other than the delimiter (any code point without one).
  Positions segment(const Positions& in) const {
    Positions out(in.size(), 0);
    bool open = false;
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (in[i]) open = true;
      if (delimiter && input[i] == delimiter) open = false;
      if (open) out[i + 1] = 1;
    }
    return out;
  }

  // Any run without a line terminator, the empty one included.
  Positions full(const Positions& in) const {
    Positions out(in.size(), 0);
    bool open = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i]) open = true;
      if (open) out[i] = 1;
      if (i < input.size() && line_terminator_length(input, i) != 0) open = false;
    }
    return out;
  }

  Positions group_value(const Positions& in, const Part& part) const {
    return part.type == PartType::segment_wildcard ? segment(in) : full(in);
  }

  template <typename Step>
  static Positions one_or_more(const Positions& in, const Step& step) {
    Positions reached = step(in);
    Positions frontier = reached;
    for (;;) {
      Positions next = step(frontier);
      bool grew = false;
      for (std::size_t i = 0; i < next.size(); ++i) {
        frontier[i] = next[i] && !reached[i];
        if (frontier[i]) {
          reached[i] = 1;
          grew = true;
        }
      }
      if (!grew) return reached;
    }
  }

  static Positions with_modifier(const Positions& in, Modifier modifier, const auto& step) {
    switch (modifier) {
      case Modifier::none:
        return step(in);
      case Modifier::optional: {
        Positions out = step(in);
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = out[i] || in[i];
        return out;
      }
      case Modifier::one_or_more:
        return one_or_more(in, step);
      case Modifier::zero_or_more: {
        Positions out = one_or_more(in, step);
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = out[i] || in[i];
        return out;
      }
    }
    return step(in);
  }

  Positions apply(const Positions& in, const Part& part) const {
    if (part.type == PartType::fixed_text)
      return with_modifier(in, part.modifier,
                           [&](const Positions& from) { return literal(from, part.value); });
    const auto affixed = [&](const Positions& from) {
      return literal(group_value(literal(from, part.prefix), part), part.suffix);
    };
    if (part.prefix.empty() && part.suffix.empty())
      return with_modifier(in, part.modifier,
                           [&](const Positions& from) { return group_value(from, part); });
    if (part.modifier == Modifier::none || part.modifier == Modifier::optional)
      return with_modifier(in, part.modifier, affixed);
    // prefix value (suffix prefix value)* suffix, the whole optional for "*".
    const auto repeated = [&](const Positions& from) {
      Positions first = group_value(literal(from, part.prefix), part);
      Positions more = with_modifier(first, Modifier::zero_or_more, [&](const Positions& at) {
        return group_value(literal(literal(at, part.suffix), part.prefix), part);
      });
      return literal(more, part.suffix);
    };
    return with_modifier(
        in, part.modifier == Modifier::zero_or_more ? Modifier::optional : Modifier::none,
        repeated);
  }
};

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

  bool matches(std::string_view input) const {
    switch (shape) {
      case Shape::exact:
        return options.ignore_case ? ascii_iequals(input, head) : input == head;
      case Shape::any:
        return !has_line_terminator(input);
      case Shape::affix: {
        if (input.size() < head.size() + tail.size()) return false;
        const auto front = input.substr(0, head.size());
        const auto back = input.substr(input.size() - tail.size());
        const bool edges = options.ignore_case
                               ? ascii_iequals(front, head) && ascii_iequals(back, tail)
                               : front == head && back == tail;
        return edges && !has_line_terminator(
                            input.substr(head.size(), input.size() - head.size() - tail.size()));
      }
      case Shape::parts: {
        const Simulation simulation{input, options.delimiter, options.ignore_case};
        Positions reached(input.size() + 1, 0);
        reached[0] = 1;
        for (const auto& part : parts) reached = simulation.apply(reached, part);
        return reached[input.size()] != 0;
      }
      case Shape::regexp:
        if (input.size() > regexp_input_limit) return false;
        try {
          return std::regex_match(input.begin(), input.end(), *regexp);
        } catch (const std::regex_error&) {
          return false;
        }
    }
    return false;
  }

  // Fixed text around at most one plain "*" compares directly.
  void choose_shape() {
    if (has_regexp_groups) {
      shape = Shape::regexp;
      return;
    }
    std::string before, after;
    int wildcards = 0;
    for (const auto& part : parts) {
      if (part.modifier != Modifier::none) return;
      if (part.type == PartType::fixed_text) {
        (wildcards == 0 ? before : after) += part.value;
      } else if (part.type == PartType::full_wildcard && wildcards == 0) {
        ++wildcards;
        before += part.prefix;
        after += part.suffix;
      } else {
        return;
      }
    }
    head = std::move(before);
    tail = std::move(after);
    shape = wildcards == 0                 ? Shape::exact
            : head.empty() && tail.empty() ? Shape::any
                                           : Shape::affix;
  }
};

std::expected<Component, std::string> compile_component(std::string_view input,
                                                        EncodingCallback encode,
                                                        const Options& options) {
  auto parts = PatternParser(options, encode).parse(input);
  if (!parts) return std::unexpected(std::move(parts.error()));
  Component component;
  component.parts = std::move(*parts);
  component.options = options;
  component.pattern_string = generate_pattern_string(component.parts, options);
  for (const auto& part : component.parts)
    if (part.type == PartType::regexp) component.has_regexp_groups = true;
  if (component.has_regexp_groups) {
    auto flags = std::regex::ECMAScript;
    if (options.ignore_case) flags |= std::regex::icase;
    try {
      component.regexp.emplace(generate_regular_expression(component.parts, options), flags);
    } catch (const std::regex_error&) {
      return std::unexpected("a regexp group is not a valid regular expression");
    }
  }
  component.choose_shape();
  return component;
}

// ---- Canonicalisation -------------------------------------------------------------------------

const Url& dummy_url() {
  static const Url url = *parse_url("https://dummy.invalid/");
  return url;
}

std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

std::expected<std::string, std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = parse_url(std::string(value) + "://dummy.invalid/");
  if (!url) return std::unexpected("invalid protocol " + quoted(value));
  return url->scheme;
}

std::expected<std::string, std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  set_url_username(url, value);
  return url.username;
}

std::expected<std::string, std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  set_url_password(url, value);
  return url.password;
}

std::expected<std::string, std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  if (!parse_url_into(value, url, UrlState::hostname))
    return std::unexpected("invalid hostname " + quoted(value));
  return url.host;
}

std::expected<std::string, std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':')
      return std::unexpected("invalid IPv6 hostname " + quoted(value));
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

std::expected<std::string, std::string> canonicalize_port(std::string_view value) {
  if (value.empty()) return std::string();
  // Without a protocol no port is any scheme's default.
  Url url = dummy_url();
  url.scheme.clear();
  if (!parse_url_into(value, url, UrlState::port))
    return std::unexpected("invalid port " + quoted(value));
  return url.port_text();
}

std::expected<std::string, std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  Url url = dummy_url();
  url.path.clear();
  parse_url_into(modified, url, UrlState::path_start);
  if (leading_slash) return url.path;
  return url.path.size() < 2 ? std::string() : url.path.substr(2);
}

std::expected<std::string, std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  url.path.clear();
  url.opaque_path = true;
  if (!parse_url_into(value, url, UrlState::opaque_path))
    return std::unexpected("invalid pathname " + quoted(value));
  return url.path;
}

std::expected<std::string, std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  url.query.emplace();
  parse_url_into(value, url, UrlState::query);
  return *url.query;
}

std::expected<std::string, std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  url.fragment.emplace();
  parse_url_into(value, url, UrlState::fragment);
  return *url.fragment;
}

bool hostname_pattern_is_ipv6(std::string_view input) {
  const auto cps = to_code_points(input);
  if (cps.size() < 2) return false;
  if (cps[0] == '[') return true;
  if (cps[0] == '{' && cps[1] == '[') return true;
  return cps[0] == '\\' && cps[1] == '[';
}

bool matches_special_scheme(const Component& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"})
    if (protocol.matches(scheme)) return true;
  return false;
}

// ---- Constructor strings ----------------------------------------------------------------------

class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(to_code_points(input)) {}

  std::expected<UrlPatternInit, std::string> parse();

 private:
  enum class State {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done,
  };

  std::optional<std::string>& field(State state) {
    switch (state) {
      case State::protocol:
        return result_.protocol;
      case State::username:
        return result_.username;
      case State::password:
        return result_.password;
      case State::hostname:
        return result_.hostname;
      case State::port:
        return result_.port;
      case State::pathname:
        return result_.pathname;
      case State::search:
        return result_.search;
      default:
        return result_.hash;
    }
  }

  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value[0] != value) return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_char ||
           token.type == TokenType::invalid_char;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') &&
           is_non_special_pattern_char(token_index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, '?')) return true;
    if (tokens_[token_index_].value != U"?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return previous.type != TokenType::name && previous.type != TokenType::regexp &&
           previous.type != TokenType::close && previous.type != TokenType::asterisk;
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    const std::size_t start = safe_token(component_start_).index;
    return to_utf8(std::u32string_view(input_).substr(start, token.index - start));
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }
  void change_state(State new_state, std::size_t skip);
  std::optional<std::string> compute_protocol_matches_special_scheme();

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  int hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

void ConstructorStringParser::change_state(State new_state, std::size_t skip) {
  if (state_ != State::init && state_ != State::authority && state_ != State::done)
    field(state_) = make_component_string();
  if (state_ != State::init && new_state != State::done) {
    const bool before_host = state_ == State::protocol || state_ == State::authority ||
                             state_ == State::username || state_ == State::password;
    const bool before_path = before_host || state_ == State::hostname || state_ == State::port;
    if (before_host &&
        (new_state == State::port || new_state == State::pathname || new_state == State::search ||
         new_state == State::hash) &&
        !result_.hostname)
      result_.hostname.emplace();
    if (before_path && (new_state == State::search || new_state == State::hash) &&
        !result_.pathname)
      result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
    if ((before_path || state_ == State::pathname) && new_state == State::hash && !result_.search)
      result_.search.emplace();
  }
  state_ = new_state;
  token_index_ += skip;
  component_start_ = token_index_;
  token_increment_ = 0;
}

std::optional<std::string> ConstructorStringParser::compute_protocol_matches_special_scheme() {
  auto component =
      compile_component(make_component_string(), canonicalize_protocol, default_options);
  if (!component) return "protocol: " + component.error();
  if (matches_special_scheme(*component)) protocol_matches_special_scheme_ = true;
  return std::nullopt;
}

std::expected<UrlPatternInit, std::string> ConstructorStringParser::parse() {
  auto tokens = tokenize(input_, TokenizePolicy::lenient);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  tokens_ = std::move(*tokens);
  while (token_index_ < tokens_.size()) {
    token_increment_ = 1;
    if (tokens_[token_index_].type == TokenType::end) {
      if (state_ == State::init) {
        rewind();
        if (is_hash_prefix())
          change_state(State::hash, 1);
        else if (is_search_prefix())
          change_state(State::search, 1);
        else
          change_state(State::pathname, 0);
        token_index_ += token_increment_;
        continue;
      }
      if (state_ == State::authority) {
        rewind_and_set_state(State::hostname);
        token_index_ += token_increment_;
        continue;
      }
      change_state(State::done, 0);
      break;
    }
    if (is_group_open()) {
      ++group_depth_;
      token_index_ += token_increment_;
      continue;
    }
    if (group_depth_ > 0) {
      if (is_group_close()) {
        --group_depth_;
      } else {
        token_index_ += token_increment_;
        continue;
      }
    }
    switch (state_) {
      case State::init:
        if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
        break;
      case State::protocol:
        if (is_protocol_suffix()) {
          if (auto error = compute_protocol_matches_special_scheme())
            return std::unexpected(std::move(*error));
          State next_state = State::pathname;
          std::size_t skip = 1;
          if (next_is_authority_slashes()) {
            next_state = State::authority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next_state = State::authority;
          }
          change_state(next_state, skip);
        }
        break;
      case State::authority:
        if (is_identity_terminator())
          rewind_and_set_state(State::username);
        else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
          rewind_and_set_state(State::hostname);
        break;
      case State::username:
        if (is_password_prefix())
          change_state(State::password, 1);
        else if (is_identity_terminator())
          change_state(State::hostname, 1);
        break;
      case State::password:
        if (is_identity_terminator()) change_state(State::hostname, 1);
        break;
      case State::hostname:
        if (is_ipv6_open())
          ++hostname_ipv6_bracket_depth_;
        else if (is_ipv6_close())
          --hostname_ipv6_bracket_depth_;
        else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0)
          change_state(State::port, 1);
        else if (is_pathname_start())
          change_state(State::pathname, 0);
        else if (is_search_prefix())
          change_state(State::search, 1);
        else if (is_hash_prefix())
          change_state(State::hash, 1);
        break;
      case State::port:
        if (is_pathname_start())
          change_state(State::pathname, 0);
        else if (is_search_prefix())
          change_state(State::search, 1);
        else if (is_hash_prefix())
          change_state(State::hash, 1);
        break;
      case State::pathname:
        if (is_search_prefix())
          change_state(State::search, 1);
        else if (is_hash_prefix())
          change_state(State::hash, 1);
        break;
      case State::search:
        if (is_hash_prefix()) change_state(State::hash, 1);
        break;
      case State::hash:
      case State::done:
        break;
    }
    token_index_ += token_increment_;
  }
  if (result_.hostname && !result_.port) result_.port.emplace();
  return std::move(result_);
}

// ---- Processing a URLPatternInit for a pattern ------------------------------------------------

bool is_absolute_pathname(std::string_view input) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (input.size() < 2) return false;
  return (input[0] == '\\' && input[1] == '/') || (input[0] == '{' && input[1] == '/');
}

std::expected<UrlPatternInit, std::string> process_init(const UrlPatternInit& init) {
  UrlPatternInit result;
  std::optional<Url> base;
  const auto given = [](const std::optional<std::string>& field) { return field.has_value(); };
  if (init.base_url) {
    base = parse_url(*init.base_url);
    if (!base) return std::unexpected("invalid base URL " + quoted(*init.base_url));
    if (!given(init.protocol)) result.protocol = escape_pattern_string(base->scheme);
    if (!given(init.protocol) && !given(init.hostname))
      result.hostname = escape_pattern_string(base->host);
    if (!given(init.protocol) && !given(init.hostname) && !given(init.port))
      result.port = base->port_text();
    if (!given(init.protocol) && !given(init.hostname) && !given(init.port) &&
        !given(init.pathname))
      result.pathname = escape_pattern_string(base->pathname());
    if (!given(init.protocol) && !given(init.hostname) && !given(init.port) &&
        !given(init.pathname) && !given(init.search))
      result.search = escape_pattern_string(base->query.value_or(""));
    if (!given(init.protocol) && !given(init.hostname) && !given(init.port) &&
        !given(init.pathname) && !given(init.search) && !given(init.hash))
      result.hash = escape_pattern_string(base->fragment.value_or(""));
  }
  if (init.protocol) {
    std::string_view protocol = *init.protocol;
    if (protocol.ends_with(':')) protocol.remove_suffix(1);
    result.protocol = std::string(protocol);
  }
  if (init.username) result.username = init.username;
  if (init.password) result.password = init.password;
  if (init.hostname) result.hostname = init.hostname;
  if (init.port) result.port = init.port;
  if (init.pathname) {
    result.pathname = init.pathname;
    if (base && !base->opaque_path && !is_absolute_pathname(*result.pathname)) {
      const std::string base_path = escape_pattern_string(base->pathname());
      const auto slash = base_path.rfind('/');
      if (slash != std::string::npos)
        result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
    }
  }
  if (init.search) {
    std::string_view search = *init.search;
    if (search.starts_with('?')) search.remove_prefix(1);
    result.search = std::string(search);
  }
  if (init.hash) {
    std::string_view hash = *init.hash;
    if (hash.starts_with('#')) hash.remove_prefix(1);
    result.hash = std::string(hash);
  }
  return result;
}

}  // namespace

struct UrlPattern::Impl {
  std::array<Component, 8> components;  // protocol .. hash, in URL order
};

std::expected<UrlPatternInit, std::string> parse_url_pattern_string(std::string_view input) {
  return ConstructorStringParser(input).parse();
}

std::expected<UrlPattern, std::string> UrlPattern::create(std::string_view input,
                                                          std::optional<std::string_view> base_url,
                                                          UrlPatternOptions options) {
  auto init = parse_url_pattern_string(input);
  if (!init) return std::unexpected(std::move(init.error()));
  if (!base_url && !init->protocol) return std::unexpected("a relative pattern needs a base URL");
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

std::expected<UrlPattern, std::string> UrlPattern::create(const UrlPatternInit& init,
                                                          UrlPatternOptions options) {
  auto processed = process_init(init);
  if (!processed) return std::unexpected(std::move(processed.error()));
  auto& p = *processed;
  for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                      &p.search, &p.hash})
    if (!*field) *field = "*";
  if (is_special_scheme(*p.protocol)) {
    const auto port = default_port(*p.protocol);
    if (port && *p.port == std::to_string(*port)) p.port->clear();
  }

  auto impl = std::make_shared<Impl>();
  auto& c = impl->components;
  const auto compile = [](const char* name, const std::string& input, EncodingCallback encode,
                          const Options& component_options,
                          Component& out) -> std::optional<std::string> {
    auto component = compile_component(input, encode, component_options);
    if (!component) return std::string(name) + ": " + component.error();
    out = std::move(*component);
    return std::nullopt;
  };
  Options compile_options = default_options;
  compile_options.ignore_case = options.ignore_case;
  Options path_options = pathname_options;
  path_options.ignore_case = options.ignore_case;

  std::optional<std::string> error;
  if ((error = compile("protocol", *p.protocol, canonicalize_protocol, default_options, c[0])) ||
      (error = compile("username", *p.username, canonicalize_username, default_options, c[1])) ||
      (error = compile("password", *p.password, canonicalize_password, default_options, c[2])) ||
      (error = compile("hostname", *p.hostname,
                       hostname_pattern_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname
                                                             : canonicalize_hostname,
                       hostname_options, c[3])) ||
      (error = compile("port", *p.port, canonicalize_port, default_options, c[4])) ||
      (error = matches_special_scheme(c[0])
                   ? compile("pathname", *p.pathname, canonicalize_pathname, path_options, c[5])
                   : compile("pathname", *p.pathname, canonicalize_opaque_pathname, compile_options,
                             c[5])) ||
      (error = compile("search", *p.search, canonicalize_search, compile_options, c[6])) ||
      (error = compile("hash", *p.hash, canonicalize_hash, compile_options, c[7])))
    return std::unexpected(std::move(*error));
  return UrlPattern(std::move(impl));
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    base = parse_url(*base_url);
    if (!base) return false;
  }
  const auto url = parse_url(input, base ? &*base : nullptr);
  return url && test(*url);
}

bool UrlPattern::test(const Url& url) const { return test(url.parts()); }

bool UrlPattern::test(const UrlParts& url) const {
  const auto& c = impl_->components;
  return c[0].matches(url.scheme) && c[1].matches(url.username) && c[2].matches(url.password) &&
         c[3].matches(url.host) && c[4].matches(url.port()) && c[5].matches(url.path) &&
         c[6].matches(url.query) && c[7].matches(url.fragment);
}

const std::string& UrlPattern::protocol() const { return impl_->components[0].pattern_string; }
const std::string& UrlPattern::username() const { return impl_->components[1].pattern_string; }
const std::string& UrlPattern::password() const { return impl_->components[2].pattern_string; }
const std::string& UrlPattern::hostname() const { return impl_->components[3].pattern_string; }
const std::string& UrlPattern::port() const { return impl_->components[4].pattern_string; }
const std::string& UrlPattern::pathname() const { return impl_->components[5].pattern_string; }
const std::string& UrlPattern::search() const { return impl_->components[6].pattern_string; }
const std::string& UrlPattern::hash() const { return impl_->components[7].pattern_string; }

bool UrlPattern::has_regexp_groups() const {
  for (const auto& component : impl_->components)
    if (component.has_regexp_groups) return true;
  return false;
}

}  // namespace shell
