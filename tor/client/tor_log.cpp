/*
 * Splits tor's log lines into severity and message, and picks out of a sequence of them the text
 * explaining why tor stopped.
 */
#include "tor/client/tor_log.hpp"

namespace tor::client {

std::optional<TorLogLine> parse_tor_log_line(std::string_view line) {
  const auto open = line.find(" [");
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = line.find("] ", open + 2);
  if (close == std::string_view::npos) return std::nullopt;
  // Both views point into `line`, which must outlive the result: "12:00 [warn] Bad option" gives
  // "warn" and "Bad option".
  const auto severity = line.substr(open + 2, close - open - 2);
  if (severity.empty() || severity.find_first_of(" []") != std::string_view::npos)
    return std::nullopt;
  return TorLogLine{severity, line.substr(close + 2)};
}

std::string tor_failure_reason(const std::vector<std::string>& lines) {
  std::string_view last_warning;
  for (const auto& line : lines) {
    const auto parsed = parse_tor_log_line(line);
    if (!parsed) continue;
    if (parsed->severity == "warn") {
      last_warning = parsed->message;
    } else if (parsed->severity == "err") {
      std::string reason(last_warning);
      // When the error only points at earlier warnings, the warning alone is the reason; an error
      // with neither its own text nor a warning is skipped.
      if (parsed->message.find("see warnings above") == std::string_view::npos) {
        if (!reason.empty()) reason += ' ';
        reason += parsed->message;
      }
      if (!reason.empty()) return reason;
    }
  }
  return {};
}

}  // namespace tor::client
