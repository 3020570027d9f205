// URL Pattern: code points and the tokenizer.
#include "shell/core/url_pattern_steps.hpp"

namespace shell::url_pattern_detail {

// ---- Code points ------------------------------------------------------------------------------

std::u32string to_code_points(std::string_view in) {
  // Decodes UTF-8, replacing each byte that cannot start a valid sequence with U+FFFD and
  // advancing by one byte only, so decoding resynchronises at the next byte.
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    // Stray continuation bytes, 0xC0 and 0xC1 (which could only form overlong two-byte forms), and
    // 0xF5 and above get length 0, which marks them invalid.
    int length = b < 0x80                 ? 1
                 : b >= 0xC2 && b <= 0xDF ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    // Starts from the payload bits of the lead byte. When length is 0 the value is never used.
    char32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    // A sequence cut off by the end of the input is invalid.
    bool valid = length != 0 && i + static_cast<std::size_t>(length) <= in.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, surrogates, and values above U+10FFFF. For
    // example, E0 80 80 decodes to 0 and is rejected; the E0 becomes U+FFFD, and each 80 that
    // follows fails as a lead byte, giving three replacements in all.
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

// Picks the byte count from the range of the code point. For example, U+00E9 is below 0x800, so it
// becomes 0xC0|0x03 = C3 followed by 0x80|0x29 = A9.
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
  // One byte per code point is only a lower bound; non-ASCII text grows past it.
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

char32_t first_code_point(std::string_view s) {
  // Four bytes are the longest UTF-8 sequence, so they are enough for the first code point. Empty
  // input gives 0, and an invalid first byte gives U+FFFD.
  const auto cps = to_code_points(s.substr(0, 4));
  return cps.empty() ? 0 : cps.front();
}

// IdentifierStart / IdentifierPart, limited to ASCII (plus the joiners).
bool is_valid_name_code_point(char32_t c, bool first) {
  // Digits and the joiners cannot start a name, so ":1" has no group name and the tokenizer
  // reports an error for it.
  const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
  if (first) return start;
  return start || is_ascii_digit(c) || c == U'\u200C' || c == U'\u200D';
}

// ---- Tokenizer --------------------------------------------------------------------------------

std::string describe_position(std::size_t index) { return "at position " + std::to_string(index); }

// index_ is the start of the token being read, and next_index_ is just past the code point last
// read into code_point_. add_token records the token at index_ and then moves index_ to
// next_position, which is how each branch chooses where scanning resumes. The tokenizer keeps a
// reference to the input, so it must not outlive it.
class Tokenizer {
 public:
  Tokenizer(const std::u32string& input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  std::expected<std::vector<Token>, std::string> run();

 private:
  // Unchecked read. Every caller first makes sure next_index_ is still inside the input.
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
      // A backslash that is the last code point has nothing to escape.
      if (index_ == length - 1) {
        if (!process_error(next_index_, index_, "a trailing \"\\\" escapes nothing"))
          return std::unexpected(error_);
        continue;
      }
      // The token starts at the backslash, but its value is only the escaped code point, and
      // scanning resumes after that code point.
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
      // Scans as far as the name continues. For example, ":id/x" gives name_start 1, stops at "/",
      // and yields a name token "id" at index 0, with scanning resuming at 3.
      std::size_t name_position = next_index_;
      const std::size_t name_start = name_position;
      while (name_position < length) {
        seek_and_get_next_code_point(name_position);
        if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
        name_position = next_index_;
      }
      // With no name, the lenient policy turns only the ":" into an invalid_char token and resumes
      // just after it.
      if (name_position <= name_start) {
        if (!process_error(name_start, index_, "a \":\" without a group name"))
          return std::unexpected(error_);
        continue;
      }
      add_token_with_default_length(TokenType::name, name_position, name_start);
      continue;
    }
    // depth counts open parentheses. Nested groups must begin with "(?", a backslash carries the
    // next code point along, and only ASCII is accepted.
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
          // A "(" that is the last code point cannot open a nested group.
          if (regexp_position == length - 1) {
            error = "an unterminated regexp group";
            break;
          }
          // Peeks one code point ahead to check for "?", then rewinds so that the "?" is scanned
          // normally on the next pass.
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
      // Under the lenient policy only the opening "(" becomes an invalid_char token, so the
      // group's contents are then tokenized as ordinary tokens.
      if (error) {
        if (!process_error(regexp_start, index_, error)) return std::unexpected(error_);
        continue;
      }
      // The input ended before every parenthesis was closed.
      if (depth != 0) {
        if (!process_error(regexp_start, index_, "an unterminated regexp group"))
          return std::unexpected(error_);
        continue;
      }
      // regexp_position is just past the closing ")". For "(\d+)" at index 0, regexp_start is 1
      // and regexp_position is 5, so the length is 5 - 1 - 1 = 3 and the value is "\d+".
      const std::size_t regexp_length = regexp_position - regexp_start - 1;
      if (regexp_length == 0) {
        if (!process_error(regexp_start, index_, "an empty regexp group"))
          return std::unexpected(error_);
        continue;
      }
      add_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
      continue;
    }
    // Anything else, including "/" and a lone ")", becomes a one-code-point character token.
    add_token_with_default_position_and_length(TokenType::character);
  }
  // The end token is always appended, with an empty value at the input length, and the parser's
  // unchecked reads rely on it.
  add_token_with_default_length(TokenType::end, index_, index_);
  return std::move(tokens_);
}

std::expected<std::vector<Token>, std::string> tokenize(const std::u32string& input,
                                                        TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace shell::url_pattern_detail
