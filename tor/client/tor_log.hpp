#pragma once
// Reading tor's own log lines ("Dec 16 02:53:55.525 [warn] message") to explain a failed start.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tor::client {

struct TorLogLine {
  std::string_view severity;  // "notice", "warn", "err", ...
  std::string_view message;
};

std::optional<TorLogLine> parse_tor_log_line(std::string_view line);

// Why tor gave up, in its own words: the first "[err]" message, preceded by the last warning
// before it (tor's errors often just say "see warnings above"). Empty when tor said nothing of
// the kind.
std::string tor_failure_reason(const std::vector<std::string>& lines);

}  // namespace tor::client
