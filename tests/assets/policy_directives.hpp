#pragma once
// A content security policy as its directives, for comparing whole policies: the served form may
// list the directives in any order, but each one's sources keep theirs.

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace assets_test {

// One directive: its name and its sources in order.
using Directive = std::pair<std::string, std::vector<std::string>>;

// The directives of `policy` in its order; empty ones dropped.
inline std::vector<Directive> directives_in_order(std::string_view policy) {
  std::vector<Directive> out;
  std::stringstream all{std::string(policy)};
  for (std::string text; std::getline(all, text, ';');) {
    std::istringstream words(text);
    Directive directive;
    if (!(words >> directive.first)) continue;
    for (std::string source; words >> source;) directive.second.push_back(source);
    out.push_back(std::move(directive));
  }
  return out;
}

// The same sorted by name (a repeated one stays repeated).
inline std::vector<Directive> directives(std::string_view policy) {
  std::vector<Directive> out = directives_in_order(policy);
  std::ranges::stable_sort(out, {}, &Directive::first);
  return out;
}

// Whether `policy` is written as names and sources joined by single blanks and directives
// joined by "; ", with nothing before, between or after.
inline bool written_plainly(std::string_view policy) {
  std::string rebuilt;
  for (const auto& [name, sources] : directives_in_order(policy)) {
    if (!rebuilt.empty()) rebuilt += "; ";
    rebuilt += name;
    for (const std::string& source : sources) rebuilt += ' ' + source;
  }
  return rebuilt == policy;
}

// What a page's policy must be: `compiled` with `digests` after the sources of its script-src.
template <class Digests>
std::vector<Directive> with_script_digests(std::string_view compiled, const Digests& digests) {
  std::vector<Directive> expected = directives(compiled);
  for (Directive& directive : expected) {
    if (directive.first != "script-src") continue;
    for (const auto& digest : digests) directive.second.emplace_back(digest);
  }
  return expected;
}

}  // namespace assets_test
