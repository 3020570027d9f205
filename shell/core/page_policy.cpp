/*
 * Rewrites a compiled content security policy so the page's script sources are allowed: the text
 * is cut at each ";", each piece is split at ASCII white space into a name and its sources, and
 * the pieces are written back in order. Only the first script-src directive gains "'self'" when
 * absent and then every script source; a policy with no script-src directive comes back without
 * them.
 */
#include "shell/core/page_policy.hpp"

#include <algorithm>
#include <vector>

namespace shell {

namespace {

bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Directive names and keyword sources compare without regard to ASCII case.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Runs of white space of any length collapse, so "a  \tb " yields exactly two tokens, "a" and "b".
std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_white_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_white_space(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

void append_joined(std::string& out, std::span<const std::string_view> tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ' ';
    out += tokens[i];
  }
}

}  // namespace

std::string page_policy(std::string_view compiled_policy,
                        std::span<const std::string_view> script_sources) {
  std::string out;
  out.reserve(compiled_policy.size() + script_sources.size() * 54 + 8);
  bool script_src_done = false;  // a repeated directive is ignored by browsers; leave it be
  std::size_t start = 0;
  // The "<=" lets the text after the last ";" be read too; empty pieces, such as the one after a
  // trailing ";", are dropped at the check below, so "a; ;b" is written as "a; b".
  while (start <= compiled_policy.size()) {
    std::size_t end = compiled_policy.find(';', start);
    if (end == std::string_view::npos) end = compiled_policy.size();
    std::vector<std::string_view> tokens =
        split_at_white_space(compiled_policy.substr(start, end - start));
    start = end + 1;
    if (tokens.empty()) continue;

    if (!script_src_done && same_ignoring_case(tokens.front(), "script-src")) {
      script_src_done = true;
      // "'self'" is recognised in any letter case, so a source written "'SELF'" keeps a second one
      // from being added.
      const bool has_self = std::ranges::any_of(
          tokens.begin() + 1, tokens.end(),
          [](std::string_view source) { return same_ignoring_case(source, "'self'"); });
      if (!has_self) tokens.push_back("'self'");
      tokens.insert(tokens.end(), script_sources.begin(), script_sources.end());
    }
    if (!out.empty()) out += "; ";
    append_joined(out, tokens);
  }
  return out;
}

}  // namespace shell
