// The URL parser and URL patterns on arbitrary text. The input is read as a URL (alone and
// against a base) and as a pattern; when it holds a line break, the text before it is the
// pattern and the text after it the URL that the pattern is tested on. Checked: a parsed URL
// reads back to itself from its serialisation, the allocation-free reader agrees with the
// parser, a pattern rebuilt from normalised components rebuilds to itself, every
// form of `test` gives the same answer, and ignoring case only ever admits more.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/url.hpp"
#include "shell/core/url_pattern.hpp"

namespace {

using shell::UrlPattern;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "url_pattern_fuzzer: %s: \"%.*s\"\n", what, int(input.size()), input.data());
  std::abort();
}

const shell::Url base = *shell::parse_url("https://user:pw@base.example:8443/dir/page?q=1#frag");

// Serialising a parsed URL and parsing that again gives the same URL.
void check_url(const shell::Url& url, std::string_view input) {
  const std::string href = url.href();
  const auto again = shell::parse_url(href);
  if (!again) fail("a serialised URL does not parse", href);
  if (*again != url) fail("a serialised URL parses to another URL", input);
  if (again->href() != href) fail("serialising twice differs", input);
}

void check_url_text(std::string_view input) {
  const auto url = shell::parse_url(input);
  const auto simple = shell::simple_url_parts(input);
  if (simple && (!url || !(*simple == url->parts()))) fail("simple_url_parts differs", input);
  if (url) check_url(*url, input);
  if (const auto relative = shell::parse_url(input, &base)) check_url(*relative, input);
}

shell::UrlPatternInit components_of(const UrlPattern& p) {
  return {p.protocol(), p.username(), p.password(), p.hostname(), p.port(),
          p.pathname(), p.search(),   p.hash(),     std::nullopt};
}

// A pattern built from normalised component strings is normalised already: building it once
// more changes nothing. The first rebuild may differ from a constructor string, by the standard's
// own rules: it decides on a default port before the port (which drops trailing non-digits) and
// the protocol are canonicalised, and canonicalising drops C0 controls and spaces at the ends,
// and tabs and newlines anywhere, which can leave an empty fixed part that the pattern string
// cannot show. So only patterns without such bytes are rebuilt.
bool without_control_or_space(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return std::uint8_t(c) <= 0x20; });
}

// An init drops one leading "?" of the search, one leading "#" of the hash and one trailing ":"
// of the protocol, so components holding those do not read back.
bool reads_back_as_init(const UrlPattern& p) {
  return !p.search().starts_with('?') && !p.hash().starts_with('#') && !p.protocol().ends_with(':');
}

void check_pattern(const UrlPattern& pattern, bool ignore_case, std::string_view input) {
  if (!reads_back_as_init(pattern)) return;
  const auto once = UrlPattern::create(components_of(pattern), {ignore_case});
  if (!once) fail("a pattern's own components do not make a pattern", input);
  if (!reads_back_as_init(*once)) return;
  const auto twice = UrlPattern::create(components_of(*once), {ignore_case});
  if (!twice) fail("a rebuilt pattern's components do not make a pattern", input);
  if (!(components_of(*twice) == components_of(*once)))
    fail("a pattern rebuilt from normalised components differs", input);
}

// The same answer from the text, the parsed URL and its parts.
bool test_all_ways(const UrlPattern& pattern, std::string_view url_text, std::string_view input) {
  const bool by_text = pattern.test(url_text);
  const auto url = shell::parse_url(url_text);
  if (!url) {
    if (by_text) fail("a pattern matched text that is not a URL", input);
    return false;
  }
  if (pattern.test(*url) != by_text || pattern.test(url->parts()) != by_text)
    fail("test differs between text, URL and parts", input);
  return by_text;
}

}  // namespace

// libstdc++ 12's regex compiler reads the number of a decimal escape or a {n,m} count into a
// long without a bound, which overflows (undefined behaviour inside the library) from 19 digits
// on. Such a regexp group only a configured pattern could hold; the fuzzer leaves them out.
bool overflows_regex_compiler(std::string_view pattern_text) {
  if (pattern_text.find('(') == std::string_view::npos) return false;
  std::size_t run = 0;
  for (char c : pattern_text) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run >= 18) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_url_text(input);

  const std::size_t line_break = input.find('\n');
  const std::string_view pattern_text = input.substr(0, line_break);
  const std::string_view url_text =
      line_break == std::string_view::npos ? input : input.substr(line_break + 1);
  if (line_break != std::string_view::npos) check_url_text(url_text);

  if (overflows_regex_compiler(pattern_text)) return 0;
  // A relative pattern is read against the base.
  const std::string base_href = base.href();
  std::optional<std::string_view> pattern_base;
  auto exact = UrlPattern::create(pattern_text);
  if (!exact) exact = UrlPattern::create(pattern_text, pattern_base = base_href);
  const auto folded = UrlPattern::create(pattern_text, pattern_base, {true});
  if (exact.has_value() != folded.has_value()) fail("ignore_case changes validity", input);
  if (!exact) return 0;
  if (without_control_or_space(pattern_text)) {
    check_pattern(*exact, false, input);
    check_pattern(*folded, true, input);
  }
  // Regexp groups match through std::regex, whose backtracking can take exponential time on a
  // crafted pattern; the shell's scopes hold none, so only their parsing is fuzzed.
  if (exact->has_regexp_groups()) return 0;
  const bool matched = test_all_ways(*exact, url_text, input);
  if (matched && !test_all_ways(*folded, url_text, input)) fail("ignoring case admits less", input);
  (void)exact->test(url_text, base.href());
  return 0;
}
