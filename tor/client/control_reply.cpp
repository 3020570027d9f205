/*
 * Parses tor's control replies line by line and reads the few values the client needs.
 * ControlReplyParser::feed keeps the reply being built and whether a data block is open, and hands
 * a reply out only on its final "NNN " line. The free functions read a finished reply, and
 * take_quoted_string unescapes the quoted strings that cookie_file and first_socks_listener meet.
 */
#include "tor/client/control_reply.hpp"

#include <sys/un.h>

#include <algorithm>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <charconv>

namespace tor::client {

std::string ControlReply::summary() const {
  std::string text = std::to_string(status);
  if (!lines.empty()) text += " " + lines.back().text;
  return text;
}

std::expected<std::optional<ControlReply>, std::string> ControlReplyParser::feed(
    std::string_view line) {
  // Inside a data block opened by a "NNN+" line, every line up to a lone "." belongs to the block,
  // and the reply goes on after it.
  if (in_data_) {
    if (line == ".") {
      in_data_ = false;
      return std::nullopt;
    }
    if (line.starts_with('.')) line.remove_prefix(1);  // dot-stuffing
    auto& data = current_.lines.back().data;
    // The counter, not whether data is empty, decides the separator, so the lines a, (empty) and b
    // join into a, two newlines, b.
    if (data_lines_++ > 0) data += '\n';
    data += line;
    return std::nullopt;
  }
  int status = 0;
  const bool digits = line.size() >= 4 &&
                      std::from_chars(line.data(), line.data() + 3, status).ptr == line.data() + 3;
  // A valid line is three digits from 100 to 699 followed by '-', ' ' or '+', and every line of
  // one reply must carry the first line's status.
  if (!digits || status < 100 || status > 699 ||
      std::string_view("- +").find(line[3]) == std::string_view::npos)
    return std::unexpected("tor sent a malformed control reply line");
  if (!current_.lines.empty() && status != current_.status)
    return std::unexpected("tor sent a malformed control reply line");
  current_.status = status;
  current_.lines.push_back({std::string(line.substr(4)), {}});
  if (line[3] == '+') {
    in_data_ = true;
    data_lines_ = 0;
  }
  if (line[3] != ' ') return std::nullopt;
  return std::optional<ControlReply>(std::exchange(current_, {}));
}

// Stops at the first unescaped quote; an unterminated string or a trailing backslash yields
// nothing and leaves `in` where it was.
std::optional<std::string> take_quoted_string(std::string_view& in) {
  if (!in.starts_with('"')) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < in.size(); ++i) {
    char c = in[i];
    if (c == '"') {
      in.remove_prefix(i + 1);
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == in.size()) break;
    c = in[i];
    if (c >= '0' && c <= '7') {
      int value = 0;
      std::size_t n = 0;
      // Up to three octal digits form one byte, so \101 gives 65, 'A'. The loop leaves i past the
      // last digit, and --i steps back because the outer loop advances it again.
      for (; n < 3 && i < in.size() && in[i] >= '0' && in[i] <= '7'; ++n, ++i)
        value = value * 8 + (in[i] - '0');
      --i;
      out += static_cast<char>(value);
    } else {
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
  }
  return std::nullopt;
}

std::optional<std::string> getinfo_value(const ControlReply& reply, std::string_view key) {
  for (const auto& line : reply.lines) {
    std::string_view text = line.text;
    // Requiring '=' right after the key keeps a longer key that begins with the same text from
    // matching. The first matching line wins.
    if (!text.starts_with(key) || text.substr(key.size(), 1) != "=") continue;
    text.remove_prefix(key.size() + 1);
    // An empty value with a data block is the "250+key=" form, whose value is the block.
    return text.empty() && !line.data.empty() ? line.data : std::string(text);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> cookie_file(const ControlReply& protocolinfo) {
  for (const auto& line : protocolinfo.lines) {
    std::string_view text = line.text;
    if (!text.starts_with("AUTH ")) continue;
    // "AUTH METHODS=M1,M2 COOKIEFILE=...": COOKIE must be one of the methods, not text that
    // merely turns up in the line (the cookie file's own path may hold anything).
    constexpr std::string_view methods_key = "AUTH METHODS=";
    // Only the first AUTH line is looked at: every path through this iteration leaves the loop.
    if (!text.starts_with(methods_key)) break;
    text.remove_prefix(methods_key.size());
    const std::string_view methods = text.substr(0, text.find(' '));
    bool cookie = false;
    // Splits the methods on commas, so "COOKIE,SAFECOOKIE" sets cookie from its first piece, while
    // "SAFECOOKIE" alone does not.
    for (std::size_t at = 0; at <= methods.size();) {
      const std::size_t comma = std::min(methods.find(',', at), methods.size());
      cookie |= methods.substr(at, comma - at) == "COOKIE";
      at = comma + 1;
    }
    text.remove_prefix(methods.size());
    const auto at = text.find(" COOKIEFILE=");
    if (!cookie || at == std::string_view::npos) break;
    // 12 is the length of " COOKIEFILE=", so text now starts at the quoted path.
    text.remove_prefix(at + 12);
    if (auto path = take_quoted_string(text)) return *path;
    break;
  }
  return std::unexpected("tor does not offer cookie authentication on its control port");
}

std::optional<int> bootstrap_progress(std::string_view status) {
  bool in_bootstrap = false;
  while (!status.empty()) {
    const auto end = status.find(' ');
    const auto token = status.substr(0, end);
    status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
    if (token == "BOOTSTRAP") {
      in_bootstrap = true;
    } else if (in_bootstrap && token.starts_with("PROGRESS=")) {
      int progress = -1;
      const auto digits = token.substr(9);
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), progress);
      if (ec != std::errc() || ptr != digits.data() + digits.size() || progress < 0 ||
          progress > 100)
        return std::nullopt;
      return progress;
    }
  }
  return std::nullopt;
}

std::optional<asio::generic::stream_protocol::endpoint> parse_listener_address(
    std::string_view address) {
  if (address.starts_with("unix:")) {
    address.remove_prefix(5);
    // A NUL would cut the file name short, or name an abstract socket instead of a file.
    if (address.empty() || address.size() >= sizeof(sockaddr_un::sun_path) ||
        address.find('\0') != std::string_view::npos)
      return std::nullopt;
    return asio::generic::stream_protocol::endpoint(
        asio::local::stream_protocol::endpoint(std::string(address)));
  }
  // Splitting at the last colon leaves an IPv6 host such as [::1] whole; its brackets come off
  // next. The host must then be a literal IP address.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const auto port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || ptr != port_text.data() + port_text.size() || port == 0 || port > 65535)
    return std::nullopt;
  asio::error_code error;
  const auto ip = asio::ip::make_address(std::string(host), error);
  if (error) return std::nullopt;
  return asio::generic::stream_protocol::endpoint(
      asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(port)));
}

std::expected<asio::generic::stream_protocol::endpoint, std::string> first_socks_listener(
    std::string_view value) {
  std::string_view rest = value;
  // Only the first quoted address in the list counts, and the raw value goes into the error text.
  const auto first = take_quoted_string(rest);
  auto endpoint = first ? parse_listener_address(*first) : std::nullopt;
  if (!endpoint)
    return std::unexpected("tor reported no usable SOCKS listener (\"" + std::string(value) +
                           "\")");
  return *endpoint;
}

}  // namespace tor::client
