/*
 * Compiles glob patterns for window and webview labels and matches labels against them code point
 * by code point. compile turns the UTF-8 text into elements: "*" runs, "?" single code points,
 * bracket sets with ranges and negation, and literal code points. A pattern with none of the first
 * three is matched by plain string equality. matches decodes the label the same way and walks the
 * elements, backtracking only to the last star.
 */
#include "shell/core/label_pattern.hpp"

namespace shell {
namespace {

// Invalid UTF-8 reads as U+FFFD, one per byte.
std::u32string code_points(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    // The lead byte fixes the sequence length; a continuation byte, or a byte that starts no known
    // sequence, gets length 0 and becomes one U+FFFD.
    const std::size_t length = b < 0x80             ? 1
                               : (b & 0xE0) == 0xC0 ? 2
                               : (b & 0xF0) == 0xE0 ? 3
                               : (b & 0xF8) == 0xF0 ? 4
                                                    : 0;
    char32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    // A truncated sequence or a bad continuation byte replaces only the lead byte, and decoding
    // resumes at the next byte.
    bool valid = length != 0 && i + length <= in.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(in[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(cp);
      i += length;
    }
  }
  return out;
}

}  // namespace

std::expected<LabelPattern, std::string> LabelPattern::compile(std::string_view text) {
  LabelPattern pattern;
  pattern.text_ = std::string(text);
  const std::u32string cps = code_points(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    Element element;
    if (c == '*') {
      pattern.literal_ = false;
      // Consecutive stars collapse into one any_run, so "a**b" compiles like "a*b".
      if (!pattern.elements_.empty() && pattern.elements_.back().kind == Element::Kind::any_run)
        continue;
      element.kind = Element::Kind::any_run;
    } else if (c == '?') {
      pattern.literal_ = false;
      element.kind = Element::Kind::any_one;
    } else if (c == '[') {
      pattern.literal_ = false;
      element.kind = Element::Kind::set;
      std::size_t j = i + 1;
      // Example: "[!a-c]" is negated with the single range a to c.
      if (j < cps.size() && (cps[j] == '!' || cps[j] == '^')) {
        element.negated = true;
        ++j;
      }
      const std::size_t first = j;
      // A "]" right after the opening (and negation) is a member, not the end.
      while (j < cps.size() && (cps[j] != ']' || j == first)) {
        char32_t low = cps[j];
        char32_t high = low;
        // A "-" followed by "]" is literal: "[a-]" holds a and "-" as two members.
        if (j + 2 < cps.size() && cps[j + 1] == '-' && cps[j + 2] != ']') {
          high = cps[j + 2];
          if (high < low)
            return std::unexpected("a reversed range in the set at position " + std::to_string(i));
          j += 2;
        }
        element.ranges.push_back({low, high});
        ++j;
      }
      // Running out of text before a closing "]" fails, with the position of the set counted in
      // code points.
      if (j >= cps.size())
        return std::unexpected("an unclosed set at position " + std::to_string(i));
      // Points at the closing "]", which the loop's ++i then steps past.
      i = j;
    } else {
      element.kind = Element::Kind::code_point;
      element.code_point = c;
    }
    pattern.elements_.push_back(std::move(element));
  }
  return pattern;
}

bool LabelPattern::matches_element(const Element& element, char32_t c) const {
  switch (element.kind) {
    case Element::Kind::code_point:
      return element.code_point == c;
    case Element::Kind::any_one:
      return true;
    case Element::Kind::set: {
      bool in = false;
      for (const auto& range : element.ranges) in = in || (c >= range.first && c <= range.last);
      // A negated set matches any code point outside all of its ranges.
      return in != element.negated;
    }
    // any_run is handled by matches itself and never reaches this test.
    case Element::Kind::any_run:
      break;
  }
  return false;
}

bool LabelPattern::matches(std::string_view label) const {
  // Literal patterns compare the raw bytes, so invalid UTF-8 must match byte for byte.
  if (literal_) return label == text_;
  const std::u32string cps = code_points(label);
  // Greedy with backtracking to the last "*": linear unless stars must give back.
  std::size_t p = 0, s = 0;
  std::size_t star = std::u32string::npos, star_s = 0;
  while (s < cps.size()) {
    // A star records where it stands in the pattern and in the label, and first tries an empty
    // run.
    if (p < elements_.size() && elements_[p].kind == Element::Kind::any_run) {
      star = p++;
      star_s = s;
    } else if (p < elements_.size() && matches_element(elements_[p], cps[s])) {
      ++p;
      ++s;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < elements_.size() && elements_[p].kind == Element::Kind::any_run) ++p;
  // Trailing stars match the empty rest, so "ab*" matches "ab"; any other element left over fails.
  return p == elements_.size();
}

}  // namespace shell
