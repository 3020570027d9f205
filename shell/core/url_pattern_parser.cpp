// URL Pattern: parts, the pattern parser, and the regular expression and pattern string
// generated from parts.
#include "shell/core/url_pattern_steps.hpp"

namespace shell::url_pattern_detail {

// ---- Parts ------------------------------------------------------------------------------------

namespace {

// `input` with a backslash before each of `specials`.
std::string escaped(std::string_view input, std::string_view specials) {
  // Works byte by byte. UTF-8 lead and continuation bytes are never ASCII, so only actual special
  // characters get a backslash.
  std::string result;
  for (char c : input) {
    if (specials.find(c) != std::string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

}  // namespace

std::string escape_regexp_string(std::string_view input) {
  // Escapes characters that are special in ECMAScript regular expressions, plus '/'. Example:
  // "a.b" becomes "a\.b".
  return escaped(input, ".+*?^${}()[]|/\\");
}

// Escapes characters that have meaning in pattern syntax, so that fixed text reads back literally.
// Example: "a:b" becomes "a\:b".
std::string escape_pattern_string(std::string_view input) { return escaped(input, "+*?:{}()\\"); }

// Returns an empty string for none, so callers can always append the result.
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
  // Example: delimiter '/' gives "[^\/]+?", a lazy run of one or more characters other than the
  // delimiter.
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

bool PatternParser::add_part(std::string prefix, const Token* name_token,
                             const Token* regexp_or_wildcard, std::string suffix,
                             const Token* modifier_token) {
  // A modifier token with any other value leaves the modifier as none.
  Modifier modifier = Modifier::none;
  if (modifier_token) {
    if (modifier_token->value == U"?")
      modifier = Modifier::optional;
    else if (modifier_token->value == U"*")
      modifier = Modifier::zero_or_more;
    else if (modifier_token->value == U"+")
      modifier = Modifier::one_or_more;
  }
  // Plain text with no group and no modifier is buffered, so adjacent characters and braces
  // holding only text merge into one fixed part.
  if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
    pending_fixed_value_ += prefix;
    return true;
  }
  // Buffered text is flushed first, so parts keep input order.
  if (!maybe_add_part_from_pending_fixed_value()) return false;
  // A modified brace group holding only text, such as "{abc}?", becomes a fixed part that carries
  // the modifier. An empty one adds nothing.
  if (!name_token && !regexp_or_wildcard) {
    if (prefix.empty()) return true;
    std::string encoded;
    // A failing encode callback aborts the parse.
    if (!encode(prefix, encoded)) return false;
    parts_.push_back({PartType::fixed_text, std::move(encoded), modifier, {}, {}, {}});
    return true;
  }
  // A bare name means a segment wildcard and '*' means a full wildcard. An explicit regexp whose
  // text equals either wildcard's expression is stored as that wildcard type with an empty value.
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
  // Unnamed groups take consecutive numbers from next_numeric_name_. The digit-only names let
  // generate_pattern_string tell them apart from user names.
  std::string name;
  if (name_token)
    name = to_utf8(name_token->value);
  else
    name = std::to_string(next_numeric_name_++);
  // A name that repeats an earlier part's name is rejected with a message.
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

// Each round reads one of four things. The first is an optional character, then a name, regexp or
// wildcard, then a modifier. The others are a fixed or escaped character, a brace group, or the
// end token.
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
      // Only the configured prefix code point, such as '/', attaches to the group as its prefix.
      // Any other preceding character stays fixed text. Example: with prefix '/', "/:id" gives
      // prefix "/", while "-:id" leaves "-" fixed.
      if (!prefix.empty() && prefix != prefix_code_point) {
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      // Buffered text is flushed before the group so that it comes first.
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
    // Text inside the braces before the name or regexp becomes the prefix, and text after it
    // becomes the suffix.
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
    // No other form matched, so only the end token is accepted here; otherwise consume_required
    // records an error. Flushing first keeps trailing fixed text.
    if (!maybe_add_part_from_pending_fixed_value()) return std::unexpected(error_);
    if (!consume_required(TokenType::end)) return std::unexpected(error_);
  }
  return std::move(parts_);
}

// Builds an anchored expression with one capture per non-fixed part, in part order, plus any
// captures inside user regexps.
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
        // With "+" or "*", the capture wraps the whole repetition, so it holds all the repeated
        // text rather than only the last repetition.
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
    // Example: prefix "/", a segment wildcard, "+" and delimiter '/' give
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))". A "*" makes the outer group optional.
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix +
              "(?:" + regexp_value + "))*)" + suffix + ")";
    if (part.modifier == Modifier::zero_or_more) result += "?";
  }
  result += "$";
  return result;
}

// Rebuilds a pattern string from parts. Braces and escapes are added where the short forms would
// parse back differently.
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
    // Generated names start with a digit, so such a group is written without ":name". This
    // requires a non-empty name.
    const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != prefix_code_point);
    // A named segment followed by text that could continue its name, or by an unnamed group, must
    // be braced. Otherwise ":id" followed by "a" would read back as the single name ":ida", and an
    // unnamed regexp after it would attach to :id.
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == Modifier::none && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::fixed_text)
        needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
      else
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name[0]));
    }
    // If fixed text ends in the prefix code point and an unprefixed group follows, that character
    // would become the group's prefix on reparse. Braces keep it as fixed text.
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
      // An unnamed full wildcard prints as "*" when that cannot be misread, and otherwise as its
      // expression in parentheses.
      if (!custom_name &&
          (!previous || previous->type == PartType::fixed_text ||
           previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty()))
        result += "*";
      else
        result += "(" + std::string(full_wildcard_regexp) + ")";
    }
    // A suffix whose first character could extend the name gets a backslash, because
    // escape_pattern_string does not escape name characters.
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false))
      result += "\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_text(part.modifier);
  }
  return result;
}

}  // namespace shell::url_pattern_detail
