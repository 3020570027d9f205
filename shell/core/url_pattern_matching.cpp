// URL Pattern: matching a component, and compiling one.
#include "shell/core/url_pattern_steps.hpp"

namespace shell::url_pattern_detail {

// ---- Matching ---------------------------------------------------------------------------------

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Compares byte by byte and folds only ASCII A-Z. Other bytes, including those of UTF-8
  // sequences, must match exactly.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "." stops at line terminators: LF, CR, U+2028, U+2029.
std::size_t line_terminator_length(std::string_view s, std::size_t i) {
  // Returns the byte length of a line terminator starting at i, or 0. U+2028 and U+2029 are E2 80
  // A8 and E2 80 A9 in UTF-8. The caller must ensure i < s.size().
  if (s[i] == '\n' || s[i] == '\r') return 1;
  if (static_cast<unsigned char>(s[i]) == 0xE2 && i + 2 < s.size() &&
      static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
       static_cast<unsigned char>(s[i + 2]) == 0xA9))
    return 3;
  return 0;
}

bool has_line_terminator(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Checking the first byte first means the length check runs only for bytes that can start a
    // terminator.
    if ((c == '\n' || c == '\r' || c == 0xE2) && line_terminator_length(s, i) != 0) return true;
  }
  return false;
}

// The set of input positions a match can have reached.
using Positions = std::vector<char>;

// Matches parts by tracking the set of reachable byte positions, one step per part, like a
// nondeterministic automaton. A Positions vector has input.size() + 1 entries so that the end of
// the input can be marked.
struct Simulation {
  std::string_view input;
  char delimiter;
  bool ignore_case;

  // The bounds check comes before substr, so a literal that runs past the end fails instead of
  // being truncated.
  bool literal_at(std::string_view literal, std::size_t at) const {
    if (at + literal.size() > input.size()) return false;
    const auto text = input.substr(at, literal.size());
    return ignore_case ? ascii_iequals(text, literal) : text == literal;
  }

  // Moves each reached position past the literal wherever the text there matches it. An empty
  // literal maps each reached position to itself, which is how absent prefixes and suffixes are
  // passed over.
  Positions literal(const Positions& in, std::string_view text) const {
    Positions out(in.size(), 0);
    for (std::size_t i = 0; i < in.size(); ++i)
      if (in[i] && literal_at(text, i)) out[i + text.size()] = 1;
    return out;
  }

  // One or more code points other than the delimiter (any code point without one).
  Positions segment(const Positions& in) const {
    // Carries an open flag from left to right. After a reached position, each byte up to a
    // delimiter extends the run, so out[i + 1] marks the ends of non-empty runs. Example: on
    // "ab/c" with delimiter '/' and only position 0 reached, the result is {1, 2}.
    Positions out(in.size(), 0);
    bool open = false;
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (in[i]) open = true;
      if (delimiter && input[i] == delimiter) open = false;
      if (open) out[i + 1] = 1;
    }
    return out;
  }

  // Any run without a line terminator, the empty one included.
  Positions full(const Positions& in) const {
    // Like segment, but out[i] is set at the reached position itself, which allows the empty run.
    // The run closes at a line terminator's first byte, so it can end before the terminator but
    // never pass it.
    Positions out(in.size(), 0);
    bool open = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i]) open = true;
      if (open) out[i] = 1;
      if (i < input.size() && line_terminator_length(input, i) != 0) open = false;
    }
    return out;
  }

  Positions group_value(const Positions& in, const Part& part) const {
    return part.type == PartType::segment_wildcard ? segment(in) : full(in);
  }

  template <typename Step>
  static Positions one_or_more(const Positions& in, const Step& step) {
    Positions reached = step(in);
    Positions frontier = reached;
    for (;;) {
      Positions next = step(frontier);
      bool grew = false;
      for (std::size_t i = 0; i < next.size(); ++i) {
        frontier[i] = next[i] && !reached[i];
        if (frontier[i]) {
          reached[i] = 1;
          grew = true;
        }
      }
      if (!grew) return reached;
    }
  }

  // optional and zero_or_more also keep the unchanged input positions, which covers zero
  // repetitions. The trailing return handles enum values outside the switch.
  static Positions with_modifier(const Positions& in, Modifier modifier, const auto& step) {
    switch (modifier) {
      case Modifier::none:
        return step(in);
      case Modifier::optional: {
        Positions out = step(in);
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = out[i] || in[i];
        return out;
      }
      case Modifier::one_or_more:
        return one_or_more(in, step);
      case Modifier::zero_or_more: {
        Positions out = one_or_more(in, step);
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = out[i] || in[i];
        return out;
      }
    }
    return step(in);
  }

  // Follows the same cases as generate_regular_expression: a lone value, prefix value suffix, and
  // a repeated form for "+" and "*".
  Positions apply(const Positions& in, const Part& part) const {
    if (part.type == PartType::fixed_text)
      return with_modifier(in, part.modifier,
                           [&](const Positions& from) { return literal(from, part.value); });
    const auto affixed = [&](const Positions& from) {
      return literal(group_value(literal(from, part.prefix), part), part.suffix);
    };
    if (part.prefix.empty() && part.suffix.empty())
      return with_modifier(in, part.modifier,
                           [&](const Positions& from) { return group_value(from, part); });
    if (part.modifier == Modifier::none || part.modifier == Modifier::optional)
      return with_modifier(in, part.modifier, affixed);
    // prefix value (suffix prefix value)* suffix, the whole optional for "*".
    const auto repeated = [&](const Positions& from) {
      // The first repetition is prefix then value. Each later one consumes suffix, prefix and
      // value, and a final suffix closes the group. Example: prefix "/", empty suffix and "+" on
      // "/a/b" read "/a", then "/b".
      Positions first = group_value(literal(from, part.prefix), part);
      Positions more = with_modifier(first, Modifier::zero_or_more, [&](const Positions& at) {
        return group_value(literal(literal(at, part.suffix), part.prefix), part);
      });
      return literal(more, part.suffix);
    };
    // For "*" the whole affixed block is optional. For "+" it must occur once, with the repetition
    // handled inside repeated.
    return with_modifier(
        in, part.modifier == Modifier::zero_or_more ? Modifier::optional : Modifier::none,
        repeated);
  }
};

bool Component::matches(std::string_view input) const {
  switch (shape) {
    case Shape::exact:
      return options.ignore_case ? ascii_iequals(input, head) : input == head;
    case Shape::any:
      return !has_line_terminator(input);
    case Shape::affix: {
      // affix means fixed head and tail around one full wildcard. The size check stops head and
      // tail from overlapping. Example: head "/a" and tail ".js" on "/a.js" leave an empty middle,
      // which matches.
      if (input.size() < head.size() + tail.size()) return false;
      const auto front = input.substr(0, head.size());
      const auto back = input.substr(input.size() - tail.size());
      const bool edges = options.ignore_case
                             ? ascii_iequals(front, head) && ascii_iequals(back, tail)
                             : front == head && back == tail;
      return edges && !has_line_terminator(
                          input.substr(head.size(), input.size() - head.size() - tail.size()));
    }
    case Shape::parts: {
      const Simulation simulation{input, options.delimiter, options.ignore_case};
      // Only position 0 is reached at first. The input matches when its end position is still
      // reached after all parts.
      Positions reached(input.size() + 1, 0);
      reached[0] = 1;
      for (const auto& part : parts) reached = simulation.apply(reached, part);
      return reached[input.size()] != 0;
    }
    case Shape::regexp:
      // Inputs longer than regexp_input_limit are refused. A regex_error thrown while matching is
      // treated as no match.
      if (input.size() > regexp_input_limit) return false;
      try {
        return std::regex_match(input.begin(), input.end(), *regexp);
      } catch (const std::regex_error&) {
        return false;
      }
  }
  return false;
}

void Component::choose_shape() {
  if (has_regexp_groups) {
    shape = Shape::regexp;
    return;
  }
  std::string before, after;
  int wildcards = 0;
  for (const auto& part : parts) {
    if (part.modifier != Modifier::none) return;
    if (part.type == PartType::fixed_text) {
      (wildcards == 0 ? before : after) += part.value;
    } else if (part.type == PartType::full_wildcard && wildcards == 0) {
      ++wildcards;
      before += part.prefix;
      after += part.suffix;
    } else {
      return;
    }
  }
  head = std::move(before);
  tail = std::move(after);
  // exact holds fixed text only, any is a bare wildcard, and affix is everything else that reaches
  // this line.
  shape = wildcards == 0 ? Shape::exact : head.empty() && tail.empty() ? Shape::any : Shape::affix;
}

std::expected<Component, std::string> compile_component(std::string_view input,
                                                        EncodingCallback encode,
                                                        const Options& options) {
  // Parses, derives the pattern string, then builds a std::regex only when a regexp group exists.
  auto parts = PatternParser(options, encode).parse(input);
  if (!parts) return std::unexpected(std::move(parts.error()));
  Component component;
  component.parts = std::move(*parts);
  component.options = options;
  component.pattern_string = generate_pattern_string(component.parts, options);
  for (const auto& part : component.parts)
    if (part.type == PartType::regexp) component.has_regexp_groups = true;
  if (component.has_regexp_groups) {
    auto flags = std::regex::ECMAScript;
    if (options.ignore_case) flags |= std::regex::icase;
    try {
      // The ECMAScript grammar is needed for the (?:...) groups and lazy quantifiers in the
      // generated expression. A malformed user regexp is reported here as an error.
      component.regexp.emplace(generate_regular_expression(component.parts, options), flags);
    } catch (const std::regex_error&) {
      return std::unexpected("a regexp group is not a valid regular expression");
    }
  }
  component.choose_shape();
  return component;
}

}  // namespace shell::url_pattern_detail
