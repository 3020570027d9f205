/*
 * Checks SemVer::parse, rendering back to text, and the two orderings. Parsing reads major, minor
 * and patch numbers, then dot-separated pre-release identifiers after '-' and build identifiers
 * after '+'. Each error names the part being parsed and what was found there. compare_precedence
 * ignores the build part, while == and < take it into account.
 */
#include "shell/core/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

struct Good {
  std::string text;
  SemVer expected;
};

TEST(SemVer, ParsesVersionsWithTheirParts) {
  const std::vector<Good> cases = {
      {"0.6.2", {0, 6, 2, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0-0A.is.legal", {1, 0, 0, {"0A", "is", "legal"}, {}}},
      {"1.0.0+001", {1, 0, 0, {}, {"001"}}},
      {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = SemVer::parse(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
    // to_string must give back the exact text, so build identifiers such as "001" keep their
    // leading zeros.
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

struct Bad {
  std::string text;
  std::string error;
};

TEST(SemVer, RejectsWhatIsNotAVersionWithAReason) {
  // Leading zeros are refused in version numbers and numeric pre-release identifiers, but allowed
  // in build identifiers. A newline is reported as a hex byte rather than a quoted character.
  // 18446744073709551615 is 2^64 − 1, so one more overflows.
  const std::vector<Bad> cases = {
      {"", "empty string, expected a semantic version"},
      {"1", "unexpected end of input after major version number"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release"},
      {"1.2.3-a..b", "empty identifier segment in pre-release"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a.01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"1.2.3-+a", "empty identifier segment in pre-release"},
      {"1.2.3\n", "unexpected byte 0x0a after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
      {"1.-2.3", "unexpected character '-' while parsing minor version number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = SemVer::parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// For texts known to parse: value() throws on a parse error.
SemVer v(const char* text) { return SemVer::parse(text).value(); }

TEST(SemVer, OrdersByPrecedence) {
  // The standard's own chain, each before the next.
  const std::vector<const char*> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                          "1.1.0",       "2.0.0",         "10.0.0"};
  // Each neighbouring pair is checked in both directions and with operator<.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    SCOPED_TRACE(std::string(chain[i]) + " < " + chain[i + 1]);
    EXPECT_TRUE(compare_precedence(v(chain[i]), v(chain[i + 1])) < 0);
    EXPECT_TRUE(compare_precedence(v(chain[i + 1]), v(chain[i])) > 0);
    EXPECT_LT(v(chain[i]), v(chain[i + 1]));
  }
  // Numeric identifiers compare as numbers, even past 64 bits.
  EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000"));
}

TEST(SemVer, BuildPartCountsForEqualityButNotPrecedence) {
  // The build part leaves precedence equal, yet the versions are unequal, and < orders "+a" before
  // "+b".
  EXPECT_TRUE(compare_precedence(v("1.0.0+a"), v("1.0.0+b")) == 0);
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_LT(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("0.6.2"), (SemVer{0, 6, 2, {}, {}}));
  // "0" is a valid pre-release identifier, so 0.6.2-0 is a different version.
  EXPECT_NE(v("0.6.2"), v("0.6.2-0"));
}

}  // namespace
}  // namespace shell
