// URL Pattern: the constructor-string parser.
#include "shell/core/url_pattern_steps.hpp"

namespace shell::url_pattern_detail {

// ---- Constructor strings ----------------------------------------------------------------------

class ConstructorStringParser {
 public:
  // Converts the UTF-8 input to code points once. Token indices produced later are offsets into
  // this code-point string, and make_component_string slices it with them.
  explicit ConstructorStringParser(std::string_view input) : input_(to_code_points(input)) {}

  // Runs the state machine over leniently tokenized input and fills result_ with component
  // strings. It returns the tokenizer's error, or a protocol compilation error, as a message.
  std::expected<UrlPatternInit, std::string> parse();

 private:
  // In init the parser scans for a top-level ':' to learn whether a protocol exists. authority is
  // a lookahead state that picks username or hostname by rewinding. done ends the loop.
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

  // Maps a state to the result field it fills. Any state not listed, including init, authority and
  // done, falls through to hash. Writes through it are therefore guarded in change_state for those
  // states.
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

  // Out-of-range indices clamp to the last token, which the loop treats as the end token. This
  // lets lookahead at index + 1 or + 2 near the end stay inside the vector. It requires tokens_ to
  // be non-empty.
  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  // A character only counts as a delimiter when its token holds exactly one code point and is a
  // plain, escaped or invalid char. A ':' that opens a named group is a name token, so it never
  // ends a protocol or starts a port.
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
  // A '?' may also be a modifier token. It still starts a search unless it follows something it
  // could modify: a name, regexp, group close or asterisk. In "/foo?bar" it follows a character
  // and so begins the search, while in "/:id?" it stays the modifier of :id.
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

  // Goes back to the component's first token so that a state chosen by lookahead rescans those
  // tokens. The zero increment stops the main loop from stepping past the rewound token.
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }
  // Stores the finished component, fills in the defaults implied by the URL shape, then moves skip
  // tokens ahead so the next component begins after its prefix characters.
  void change_state(State new_state, std::size_t skip);
  std::optional<std::string> compute_protocol_matches_special_scheme();

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  // component_start_ is the token index where the current component begins. token_index_ is the
  // token being examined. token_increment_ is how far the loop advances afterwards; it is zeroed
  // when a rewind or state change has already placed the index.
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  // Counts unclosed '{' groups. While it is positive, delimiters are ignored, so "{:a/b}" cannot
  // split a component.
  std::size_t group_depth_ = 0;
  // Counts '[' against ']' inside a hostname so that the colons of an IPv6 literal are not taken
  // as the port prefix.
  int hostname_ipv6_bracket_depth_ = 0;
  // Set once the protocol pattern can match a special scheme. It makes an authority follow even
  // without "//", and it makes the default pathname "/".
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

void ConstructorStringParser::change_state(State new_state, std::size_t skip) {
  // init, authority and done have no field of their own, so nothing is stored when leaving them.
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
  // skip counts the prefix tokens to step over, such as 1 for '?' or 3 for "://". The new
  // component starts right after them.
  token_index_ += skip;
  component_start_ = token_index_;
  token_increment_ = 0;
}

// Compiles the protocol text as a pattern and records whether it can match a special scheme. It
// returns a message only when compilation fails.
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
    // Reset on every round. Branches that call change_state or rewind set it to 0, so the index
    // they chose is used as it is.
    token_increment_ = 1;
    if (tokens_[token_index_].type == TokenType::end) {
      // No ':' was found, so the whole string is relative. The parser rewinds to the start and
      // picks pathname, search or hash from the first token. Example: "?q" gives search "q" and no
      // protocol.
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
      // The authority never met '@', so the text rescanned from its start is a hostname.
      if (state_ == State::authority) {
        rewind_and_set_state(State::hostname);
        token_index_ += token_increment_;
        continue;
      }
      // Moving to done stores the last component and skips all default filling, because the target
      // is done.
      change_state(State::done, 0);
      break;
    }
    // Group tokens are handled before the state switch, so a brace never acts as a component
    // delimiter.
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
        // A top-level ':' was found, so the parser rewinds and rescans the same tokens as the
        // protocol. With the increment at 0, the next round starts again at the component's first
        // token.
        if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
        break;
      case State::protocol:
        if (is_protocol_suffix()) {
          if (auto error = compute_protocol_matches_special_scheme())
            return std::unexpected(std::move(*error));
          State next_state = State::pathname;
          std::size_t skip = 1;
          // "://" after the protocol means an authority follows, and skip 3 covers the ':' and
          // both slashes. A special scheme without slashes, as in "https:x", still enters
          // authority but skips only the ':'.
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
        // A '@' means the text before it is user info, so it is rescanned as the username. A '/',
        // '?' or '#' seen first means there was no user info, so the text is a hostname.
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
        // A ':' leads to the port only outside brackets. Example: "[::1]:8080" gives hostname
        // "[::1]" and port "8080".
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
      // The hash runs to the end of the input. done is never the state here, because the loop
      // breaks as soon as it is entered.
      case State::hash:
      case State::done:
        break;
    }
    token_index_ += token_increment_;
  }
  // A present hostname without a port gets an empty port.
  if (result_.hostname && !result_.port) result_.port.emplace();
  return std::move(result_);
}

}  // namespace shell::url_pattern_detail

namespace shell {

// Builds a fresh parser for each call, because the parser's members hold the progress of one
// parse.
std::expected<UrlPatternInit, std::string> parse_url_pattern_string(std::string_view input) {
  return url_pattern_detail::ConstructorStringParser(input).parse();
}

}  // namespace shell
