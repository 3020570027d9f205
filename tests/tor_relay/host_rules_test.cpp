// The two pure rules the relay applies to a requested host: UTF-8 and the allowed-host match.

#include <gtest/gtest.h>

#include "tor/host_allowed.hpp"
#include "tor/utf8.hpp"

namespace {

struct MatchCase {
  std::vector<std::string> allowed;
  std::string host;
  bool admitted;
};

TEST(HostAllowed, FoldsOnlyAsciiLettersAndComparesEveryByte) {
  const std::string onion = "abcdefghij234567.onion";
  const std::vector<MatchCase> cases = {
      {{onion}, onion, true},
      {{onion}, "ABCDEFGHIJ234567.ONION", true},
      {{"Mixed.Case.Onion"}, "mIXED.cASE.oNION", true},
      {{onion}, onion + ".", false},      // trailing dot
      {{onion}, onion + ":80", false},    // a port
      {{onion}, " " + onion, false},      // spaces are not trimmed
      {{onion}, onion.substr(1), false},  // length differs
      {{"b\xC3\xBC"
        "cher.example"},
       "B\xC3\xBC"
       "CHER.EXAMPLE",
       true},  // ü kept as is
      {{"b\xC3\xBC"
        "cher.example"},
       "b\xC3\x9C"
       "cher.example",
       false},  // Ü is not folded
      {{"@[`{"}, "@[`{", true},
      {{"@[`{"}, "`{@[", false},  // neighbours of the letter ranges are not letters
      {{"@"}, "`", false},
      {{"["}, "{", false},
      {{""}, "", true},
      {{onion}, "", false},
      {{}, onion, false},
      {{}, "", false},
      {{"first.onion", onion}, onion, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tor::host_allowed(c.allowed, c.host), c.admitted) << "host '" << c.host << "'";
  }
}

TEST(Utf8, AcceptsWellFormedAndRefusesEverythingElse) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain.onion", true},
      {"\x7F", true},
      {"\xC2\x80", true},          // U+0080
      {"\xDF\xBF", true},          // U+07FF
      {"\xE0\xA0\x80", true},      // U+0800
      {"\xED\x9F\xBF", true},      // U+D7FF
      {"\xEE\x80\x80", true},      // U+E000
      {"\xEF\xBF\xBF", true},      // U+FFFF
      {"\xF0\x90\x80\x80", true},  // U+10000
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"b\xC3\xBC"
       "cher",
       true},
      {"\xFF", false},
      {"\xFE", false},
      {"\x80", false},              // lone continuation
      {"\xC0\xAF", false},          // overlong '/'
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", false},  // overlong 4-byte
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xED\xBF\xBF", false},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xC3", false},          // truncated
      {"\xE2\x82", false},      // truncated
      {"\xF0\x9F\x98", false},  // truncated
      {"\xC3\x28", false},      // bad continuation
      {"\xE2\x28\xA1", false},
      {"a\xF0\x9F\x98\x80"
       "b",
       true},
      {std::string("a\0b", 3), true},  // NUL is a valid code point
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(tor::is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
  }
}

}  // namespace
