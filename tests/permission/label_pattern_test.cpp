#include "shell/core/label_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::LabelPattern;

struct LabelCase {
  const char* pattern;
  const char* label;
  bool matches;
};

const LabelCase label_cases[] = {
    {"main", "main", true},
    {"main", "Main", false},
    {"main", "MAIN", false},
    {"main", "main2", false},
    {"mainx", "main", false},
    {"main", "mainx", false},
    {"main", "mai", false},
    {"main", " main", false},
    {"main", "", false},
    {"", "", true},
    {"*", "", true},
    {"*", "anything at all", true},
    {"main*", "main", true},
    {"main*", "main-2", true},
    {"main*", "xmain", false},
    {"*-pane", "left-pane", true},
    {"*-pane", "left-pane2", false},
    {"a*b*c", "abc", true},
    {"a*b*c", "axxbyybzc", true},
    {"a*b*c", "axxcyyb", false},
    {"m?in", "main", true},
    {"m?in", "min", false},
    {"m?in", "m\xC3\xA9in", true},  // "?" is one code point, not one byte
    {"[mn]ain", "nain", true},
    {"[mn]ain", "pain", false},
    {"[!m]ain", "nain", true},
    {"[!m]ain", "main", false},
    {"[^m]ain", "main", false},
    {"w[0-9]", "w7", true},
    {"w[0-9]", "wx", false},
    {"[]]x", "]x", true},
    {"[a-]", "-", true},
    {"fen\xC3\xAAtre", "fen\xC3\xAAtre", true},
    {"fen\xC3\xAAtre", "fenetre", false},
};

TEST(LabelPattern, MatchesShellWildcards) {
  for (const auto& c : label_cases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" label \"" + c.label + "\"");
    auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->matches(c.label), c.matches);
    EXPECT_EQ(pattern->text(), c.pattern);
  }
}

TEST(LabelPattern, RefusesBrokenSets) {
  for (const char* text : {"[abc", "main[", "[!", "[]", "[z-a]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(LabelPattern::compile(text));
  }
}

}  // namespace
