#pragma once
// Window and webview label patterns in shell wildcard syntax: "*" matches any run of code
// points, "?" one code point, "[abc]", "[a-z]" and "[!abc]" (or "[^abc]") one code point of a
// set. Everything else, letter case included, matches only itself.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class LabelPattern {
 public:
  // The error says why the text is not a pattern (an unclosed or empty set, a reversed range).
  static std::expected<LabelPattern, std::string> compile(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Element {
    enum class Kind { code_point, any_one, any_run, set } kind;
    char32_t code_point = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };

  bool matches_element(const Element& element, char32_t c) const;

  std::string text_;
  bool literal_ = true;
  std::vector<Element> elements_;
};

}  // namespace shell
