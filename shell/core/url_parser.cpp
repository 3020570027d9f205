// URL: the basic URL parser: input preparation, paths and the state machine.
#include "shell/core/url_steps.hpp"

namespace shell::url_detail {

// ---- Input preparation ------------------------------------------------------------------------

// Replaces each invalid UTF-8 sequence by U+FFFD the way a UTF-8 decoder does.
void append_scalar_values(std::string& out, std::string_view in) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::size_t start = 0;
  // `needed` is how many continuation bytes the current sequence still expects, and `seen` is how
  // many of them have been accepted so far.
  int needed = 0;
  int seen = 0;
  // The usual continuation range is 0x80..0xBF. After the leads E0, ED, F0 and F4 it is narrowed
  // for the first continuation byte only, which rejects overlong forms, surrogates and values past
  // the Unicode maximum.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      // The lead byte's index is kept so that a complete sequence can be copied unchanged from the
      // input.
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
        // Bytes that cannot start a sequence (0x80..0xC1, 0xF5..0xFF) each become one replacement
        // on their own, so a lone 0xC0 yields exactly one.
        out += replacement;
      }
      continue;
    }
    // A byte outside the range ends the partial sequence, and the whole prefix becomes a single
    // replacement. The index is not advanced, so E2 82 41 gives one replacement followed by 'A'.
    if (b < lower || b > upper) {
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += replacement;
      continue;  // the byte is read again as the start of a sequence
    }
    // The narrowed bounds apply only to the first continuation byte, so they are reset once each
    // byte is accepted.
    lower = 0x80;
    upper = 0xBF;
    ++i;
    if (++seen == needed) {
      out.append(in.substr(start, i - start));
      needed = seen = 0;
    }
  }
  // Input that ends partway through a sequence yields one replacement for the unfinished tail.
  if (needed != 0) out += replacement;
}

// The input as the parser reads it: edges trimmed (for a new URL), tabs and newlines removed,
// invalid UTF-8 replaced. Copies only when something has to change inside.
class PreparedInput {
 public:
  // `parse_url` passes true and `parse_url_into` passes false. Trimming removes every byte up to
  // 0x20, which covers the C0 controls and space.
  PreparedInput(std::string_view in, bool strip_edges) {
    if (strip_edges) {
      while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
      while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
    }
    // Any byte of 0x80 or above forces a copy, even when it is valid UTF-8, because only decoding
    // can tell whether it is valid.
    bool clean = true;
    for (char c : in)
      clean = clean && static_cast<unsigned char>(c) < 0x80 && !is_tab_or_newline(c);
    if (clean) {
      // Without a copy the view points into the caller's text, so that text must outlive this
      // object and the parser.
      view_ = in;
      return;
    }
    std::string scalars;
    append_scalar_values(scalars, in);
    storage_.reserve(scalars.size());
    for (char c : scalars)
      if (!is_tab_or_newline(c)) storage_.push_back(c);
    // The view points into `storage_`, which is why copying is deleted: a copy would keep a view
    // into the source object's buffer.
    view_ = storage_;
  }
  PreparedInput(const PreparedInput&) = delete;
  PreparedInput& operator=(const PreparedInput&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string storage_;
  std::string_view view_;
};

// ---- Paths ------------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  // "C|" counts as a drive letter as well as "C:". The path state rewrites the second character to
  // ':' when the drive letter is the first segment of a file path.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool starts_with_windows_drive_letter(std::string_view s) {
  // The drive letter must be followed by the end of the text or a separator: "c:/x" and "c:"
  // qualify, but "c:x" does not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// This is an ASCII case-insensitive comparison through `to_lower`, so "%2E" matches "%2e".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  // All four spellings of a double-dot segment, with either dot percent-encoded, are treated alike
  // by the path state.
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Paths are stored with a '/' before each segment, so the first segment starts at index 1: "/C:/x"
// gives "C:", and an empty path gives an empty view.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  const auto end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Removes the last segment by erasing from the last '/': "/a/b" becomes "/a" and "/a" becomes "".
// A file URL whose whole path is one drive letter, such as "/C:", is left as it is.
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
  // The machine starts in the override state when one is given, otherwise in `scheme_start`.
  // `scheme_changed` primes the cached flags from `url`, which already holds a scheme when a
  // single component is being overridden.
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
  // Bytes are returned as unsigned values, so non-ASCII bytes stay positive and never equal `eof`.
  // A pointer of -1 or at the end of the input reads as `eof`.
  int c() const {
    return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size()
               ? static_cast<unsigned char>(input_[pointer_])
               : eof;
  }
  bool at_eof() const { return pointer_ >= static_cast<Index>(input_.size()); }
  // The text after the current code point. Callers use it only while the pointer is on a real code
  // point, because substr past the size would throw.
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
    // The pointer is left on the last byte taken, so the increment in `run` lands on the first
    // byte after the run. The pointer must be on a real code point when this is called.
    const auto start = static_cast<std::size_t>(pointer_);
    std::size_t end = start + 1;
    while (end < input_.size() && ordinary(input_[end])) ++end;
    pointer_ = static_cast<Index>(end - 1);
    return input_.substr(start, end - start);
  }
  bool file_scheme() const { return file_; }
  // Must follow every assignment to `url_.scheme` (as in the scheme, no_scheme, relative and file
  // states); otherwise `special()` and `file_scheme()` go stale.
  void scheme_changed() {
    special_ = url_.is_special();
    file_ = url_.scheme == "file";
  }
  bool overridden() const { return override_.has_value(); }
  // A relative reference without an authority of its own takes the base's.
  void take_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host_kind = base_->host_kind;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  Step step();

  std::string_view input_;
  const Url* base_;
  Url& url_;
  // Set only by `parse_url_into`. Many states then stop early with `done` instead of going on to
  // later components.
  std::optional<UrlState> override_;
  UrlState state_;
  // Holds the scheme, the authority text, the host, the port digits, the current path segment or
  // the query, depending on the state.
  std::string buffer_;
  // Once an '@' has been seen, a later '@' makes the earlier buffered text part of the userinfo,
  // with a literal "%40" put in front of it.
  bool at_sign_seen_ = false;
  // While inside "[...]", a ':' belongs to the IPv6 literal rather than separating off the port.
  bool inside_brackets_ = false;
  // Only the first ':' in the whole userinfo, across every '@' split, separates the username from
  // the password.
  bool password_token_seen_ = false;
  bool special_ = false;
  bool file_ = false;
  // Signed because states reconsume with `--pointer_`, and the scheme state restarts at -1.
  Index pointer_ = 0;
};

// States reconsume by decrementing the pointer before the increment below. The eof check comes
// after the step, so a state that reconsumes at the end of the input sees `eof` again in its new
// state, and each state reached at the end handles `eof` once.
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
    // Reaching the end counts as success whatever the state is, so any state that does not reject
    // `eof` explicitly completes the parse.
    if (at_eof()) return Outcome::done;
    ++pointer_;
  }
}

Step Parser::step() {
  // Read once before the switch. States that move the pointer, such as `take_run`, still branch on
  // this value.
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
        // Under an override, returning `done` here leaves the scheme unchanged. The scheme cannot
        // switch between special and non-special, cannot become "file" while credentials or a port
        // are set, and cannot leave "file" while the host is empty.
        if (overridden()) {
          if (is_special_scheme(url_.scheme) != is_special_scheme(buffer_)) return Step::done;
          if ((url_.includes_credentials() || url_.port) && buffer_ == "file") return Step::done;
          if (url_.scheme == "file" && url_.host_kind == HostKind::empty) return Step::done;
        }
        url_.scheme = buffer_;
        buffer_.clear();
        scheme_changed();
        if (overridden()) {
          // A port that equals the new scheme's default is dropped, for example port 443 after the
          // scheme is set to "https".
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
          // A non-special scheme with no '/' after it, as in "mailto:x", gets an opaque path.
          url_.path.clear();
          url_.opaque_path = true;
          state_ = UrlState::opaque_path;
        }
      } else if (!overridden()) {
        // No ':' ended the scheme-like run, so it was not a scheme. Resetting to -1 lets the
        // increment restart the whole input at index 0 in `no_scheme`.
        buffer_.clear();
        state_ = UrlState::no_scheme;
        pointer_ = -1;
      } else {
        return Step::failure;
      }
      return Step::next;

    case UrlState::no_scheme:
      // A base is required. A base with an opaque path accepts only a fragment-only input such as
      // "#x".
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
      // Two slashes skip straight to the authority. Anything else is reconsumed as a relative
      // reference.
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
        take_base_authority();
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
        // A single slash means an absolute path on the base's host. The path is not copied from
        // the base, so the input's segments start from empty.
        take_base_authority();
        state_ = UrlState::path;
        --pointer_;
      }
      return Step::next;

    case UrlState::special_authority_slashes:
      // Without "//" the first code point is reconsumed, so "http:example.com" still gets an
      // authority.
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
      // Everything buffered before an '@' is userinfo. With "a@b@h", the second '@' prefixes the
      // buffered "b" with "%40", and that text goes through the same encoding into the username
      // after "a".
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
        // Raw bytes are collected here. They are encoded only when an '@' shows that they are
        // userinfo.
        const bool special_url = special();
        buffer_ += take_run([special_url](char c) {
          return c != '@' && c != '/' && c != '?' && c != '#' && !(special_url && c == '\\');
        });
      }
      return Step::next;

    case UrlState::host:
    case UrlState::hostname:
      // Host overrides on file URLs go through the file_host rules instead.
      if (overridden() && file_scheme()) {
        --pointer_;
        state_ = UrlState::file_host;
      } else if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return Step::failure;
        // A hostname override accepts no port.
        if (override_ == UrlState::hostname) return Step::failure;
        // The second argument is true for non-special URLs.
        auto host = parse_host(buffer_, !special());
        if (!host) return Step::failure;
        set_host(url_, std::move(*host));
        buffer_.clear();
        state_ = UrlState::port;
      } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
        --pointer_;
        // Special URLs need a non-empty host. Under an override, a URL with credentials or a port
        // cannot have its host cleared.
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
        // '[' enters and ']' leaves the bracketed part. Both are kept in the buffer for
        // `parse_host`.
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
          // Overflow is checked after every digit, so the value never wraps: "65536" fails on its
          // last digit, and "0080" gives 80.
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
        // An override with no digits at all fails.
        if (overridden()) return Step::failure;
        state_ = UrlState::path_start;
        --pointer_;
      } else {
        // Any other character fails, as in "h:8a/".
        return Step::failure;
      }
      return Step::next;

    case UrlState::file:
      // The host starts out empty and is replaced by the base's host or the parsed host only where
      // the branches below take it.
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
          // "localhost" is stored as the empty host.
          if (host->text == "localhost") host = Host{HostKind::empty, {}};
          set_host(url_, std::move(*host));
          if (overridden()) return Step::done;
          buffer_.clear();
          state_ = UrlState::path_start;
        }
      } else {
        // Host bytes are taken one per step here; `take_run` is not used.
        buffer_.push_back(static_cast<char>(ch));
      }
      return Step::next;

    case UrlState::path_start:
      if (special()) {
        state_ = UrlState::path;
        // A leading '/' or '\' is consumed, and any other code point is reconsumed as the start of
        // the path.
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
        // A ".." segment removes the previous one. When it ends at '?', '#' or the end instead of
        // a slash, a trailing "/" is added, so "/a/b/.." gives "/a/", while "/a/b/../c" gives
        // "/a/c".
        if (is_double_dot(buffer_)) {
          shorten(url_);
          if (!slash) url_.path += '/';
        } else if (is_single_dot(buffer_)) {
          if (!slash) url_.path += '/';
        } else {
          // Normalises a "C|" first segment of a file path to "C:".
          if (file_scheme() && url_.path.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          if (url_.path.empty()) url_.path.reserve(input_.size());
          url_.path += '/';
          url_.path += buffer_;
        }
        buffer_.clear();
        // '?' and '#' reach this point only without an override.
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
        // The run stops at separators, so one step encodes a whole segment or the rest of it.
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
        // A space followed directly by '?' or '#' is encoded as "%20"; every other space stays
        // literal.
        const auto rest = remaining();
        if (rest.starts_with('?') || rest.starts_with('#'))
          url_.path += "%20";
        else
          url_.path += ' ';
      } else if (ch != eof) {
        // Other code points are encoded with `c0_control_set`, one byte per step.
        append_encoded(url_.path, static_cast<char>(ch), c0_control_set);
      }
      return Step::next;

    case UrlState::query:
      // The query is collected raw and encoded once at the end, with a set chosen by `special()`.
      // Under an override, '#' belongs to the query.
      if ((!overridden() && ch == '#') || ch == eof) {
        // The query may be absent when the query state was entered through an override.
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
      // The whole rest of the input is taken in one run; at the end nothing is added.
      if (ch != eof) {
        if (!url_.fragment) url_.fragment.emplace();
        append_encoded(*url_.fragment, take_run([](char) { return true; }), fragment_set);
      }
      return Step::next;
  }
  // Any state without a case above fails.
  return Step::failure;
}

}  // namespace shell::url_detail

namespace shell {

using namespace url_detail;

// Edges are trimmed, there is no override, and `base` may be null. Any failing state gives
// `nullopt`.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
  Url url;
  const PreparedInput prepared(input, true);
  Parser parser(prepared.view(), base, url, std::nullopt);
  if (parser.run() == Outcome::failure) return std::nullopt;
  return url;
}

// There is no trimming and no base. `url` is edited in place and can already hold changes from
// earlier states when false is returned, for example a host set before an invalid port.
bool parse_url_into(std::string_view input, Url& url, UrlState state_override) {
  const PreparedInput prepared(input, false);
  Parser parser(prepared.view(), nullptr, url, state_override);
  return parser.run() == Outcome::done;
}

}  // namespace shell
