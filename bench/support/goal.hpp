#pragma once
// A benchmark row's goal on its ratio to the baseline, and the verdict bench/run collects: a
// row with a goal ends in "goal <= 1.20 met" or "goal >= 0.95 NOT MET".

#include <cstdio>
#include <string>

namespace bench {

struct Goal {
  enum Kind { none, at_most, at_least } kind = none;
  double bound = 0;

  static Goal most(double bound) { return {at_most, bound}; }
  static Goal least(double bound) { return {at_least, bound}; }

  bool met(double ratio) const {
    return kind == none || (kind == at_most ? ratio <= bound : ratio >= bound);
  }
  // Empty without a goal.
  std::string verdict(double ratio) const {
    if (kind == none) return "";
    char text[64];
    std::snprintf(text, sizeof text, "goal %s %.2f %s", kind == at_most ? "<=" : ">=", bound,
                  met(ratio) ? "met" : "NOT MET");
    return text;
  }
};

}  // namespace bench
