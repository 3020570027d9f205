#pragma once
// tor's control protocol replies (control-spec section 2.3) and the few values we read from
// them.

#include <asio/generic/stream_protocol.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tor::client {

struct ControlReply {
  struct Line {
    std::string text;  // after "NNN-", "NNN+" or "NNN "
    std::string data;  // the data block that followed a "NNN+" line, lines joined with '\n'
  };
  int status = 0;
  std::vector<Line> lines;

  bool ok() const { return status / 100 == 2; }
  bool is_event() const { return status / 100 == 6; }
  // "NNN text" of the last line, the way tor states a refusal.
  std::string summary() const;
};

class ControlReplyParser {
 public:
  // Feeds one line without its CRLF: a finished reply, nothing yet, or a protocol error.
  std::expected<std::optional<ControlReply>, std::string> feed(std::string_view line);

 private:
  ControlReply current_;
  bool in_data_ = false;
  std::size_t data_lines_ = 0;  // of the current data block: an empty one is a line too
};

// A control-spec QuotedString at the start of `in`, unescaped; `in` moves past it.
std::optional<std::string> take_quoted_string(std::string_view& in);

// The value of "key=value" among a GETINFO reply's lines.
std::optional<std::string> getinfo_value(const ControlReply& reply, std::string_view key);

// COOKIEFILE of a PROTOCOLINFO reply, when tor offers cookie authentication.
std::expected<std::string, std::string> cookie_file(const ControlReply& protocolinfo);

// PROGRESS of a "... BOOTSTRAP PROGRESS=N ..." status text (a STATUS_CLIENT event or the
// value of status/bootstrap-phase).
std::optional<int> bootstrap_progress(std::string_view status);

// One listener address as tor writes it: "unix:/path", "127.0.0.1:9050" or "[::1]:9050".
std::optional<asio::generic::stream_protocol::endpoint> parse_listener_address(
    std::string_view address);

// The first listener of "net/listeners/socks", a list of quoted addresses.
std::expected<asio::generic::stream_protocol::endpoint, std::string> first_socks_listener(
    std::string_view value);

}  // namespace tor::client
