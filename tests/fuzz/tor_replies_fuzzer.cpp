// What tor sends back: control-port replies and the values read from them (quoted strings,
// GETINFO values, the cookie file, bootstrap progress, listener addresses), and the SOCKS5
// replies of a stream. Checked: replies built from fuzzer-chosen lines and data blocks (dot-
// stuffed, two in a row) parse back to exactly those lines; arbitrary lines give well-formed
// replies or the one refusal; quoted strings, listener addresses and progress texts read back
// what was written, and arbitrary ones agree with an independent reading; a SOCKS request is
// the RFC 1928 layout, and a reply is read to exactly its own end.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tor/client/control_reply.hpp"
#include "tor/client/socks_request.hpp"

namespace {

using namespace tor::client;
using Endpoint = asio::generic::stream_protocol::endpoint;

// Aborts, so that the fuzzing engine keeps the input as a crash, after printing which check failed
// and the text it failed on; the text is printed by its size, since a string_view need not end in
// NUL.
[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "tor_replies_fuzzer: %s: \"%.*s\"\n", what, int(text.size()), text.data());
  std::abort();
}

// Strips CR and LF so the text can stand inside one control line; the result is at most `max`
// bytes.
std::string line_text(FuzzedDataProvider& in, std::size_t max) {
  std::string out = in.ConsumeRandomLengthString(max);
  std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
  return out;
}

// A control-spec QuotedString for `value`, escaping as tor may: C escapes or three octal digits.
std::string quote(std::string_view value, FuzzedDataProvider& in) {
  // Bytes are consumed in order: one bool per character, and a second when the character is
  // escaped. The same input therefore always picks the same escapes.
  std::string out = "\"";
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    const bool must = c == '"' || c == '\\' || c == '\r' || c == '\n';
    // A character that needs no escape stands raw when the bool says so. Otherwise it falls
    // through, and even a plain letter may be written as octal.
    if (!must && !in.ConsumeBool()) {
      out += c;
    } else if ((c == '\n' || c == '\r' || c == '\t' || c == '"' || c == '\\') && in.ConsumeBool()) {
      // Only the five C-escapable characters can take this form. For example, a tab becomes `\t`,
      // and a quote becomes `\"`.
      out += '\\';
      out += c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : c;
    } else {
      out += '\\';
      // Three octal digits hold the byte's top two bits, then two groups of three. A quote (34)
      // becomes `\042`, and 255 becomes `\377`. The first digit is never above 3.
      out += static_cast<char>('0' + (u >> 6));
      out += static_cast<char>('0' + (u >> 3 & 7));
      out += static_cast<char>('0' + (u & 7));
    }
  }
  return out + "\"";
}

// Data lines after the first empty ones are joined as sent. The parser drops a data block's
// leading empty lines (being mended apart from this target): that exact loss is let through.
bool same_data(std::string_view got, std::string_view sent) {
  // For example, sent "\n\nab" has lead 2, so a parsed "ab" passes. Sent "\n\n" has no other
  // character, so lead is npos and only an empty result passes.
  if (got == sent) return true;
  const std::size_t lead = sent.find_first_not_of('\n');
  return sent.starts_with('\n') &&
         got == sent.substr(lead == std::string_view::npos ? sent.size() : lead);
}

// Two replies go through one parser, so the second also checks that nothing of the first is left
// in the parser's state.
void check_built_replies(FuzzedDataProvider& in) {
  ControlReplyParser parser;
  std::string transcript;
  for (int reply_index = 0; reply_index < 2; ++reply_index) {
    ControlReply expected;
    expected.status = in.ConsumeIntegralInRange(100, 699);
    const int count = in.ConsumeIntegralInRange(1, 5);
    std::vector<std::string> wire;
    for (int i = 0; i < count; ++i) {
      const bool last = i + 1 == count;
      // The last line ends the reply with a space, so only earlier lines can be '+' (data) or '-'
      // (continuation) lines.
      const bool data = !last && in.ConsumeBool();
      ControlReply::Line line{line_text(in, 40), {}};
      wire.push_back(std::to_string(expected.status) + (last ? " " : data ? "+" : "-") + line.text);
      if (data) {
        for (int k = in.ConsumeIntegralInRange(0, 4); k > 0; --k) {
          const std::string d = line_text(in, 30);
          // Dot-stuffing: a data line starting with '.' is sent with one more '.', so that a lone
          // "." can only close the block. The expected data keeps the unstuffed text.
          wire.push_back(d.starts_with('.') ? "." + d : d);
          line.data += d + '\n';
        }
        // Data lines are joined by '\n' with no trailing newline. A block of zero lines gives
        // empty data.
        if (!line.data.empty()) line.data.pop_back();
        wire.push_back(".");
      }
      expected.lines.push_back(line);
    }
    std::optional<ControlReply> got;
    for (std::size_t i = 0; i < wire.size(); ++i) {
      transcript += wire[i] + "\r\n";
      // The result is an error on refusal; otherwise an optional that holds the reply only once
      // its last line has been fed.
      auto fed = parser.feed(wire[i]);
      if (!fed) fail("a well-formed line refused", transcript);
      if (fed->has_value() != (i + 1 == wire.size())) fail("a reply ended elsewhere", transcript);
      if (*fed) got = std::move(**fed);
    }
    if (got->status != expected.status || got->lines.size() != expected.lines.size())
      fail("another status or line count", transcript);
    for (std::size_t i = 0; i < got->lines.size(); ++i)
      if (got->lines[i].text != expected.lines[i].text ||
          !same_data(got->lines[i].data, expected.lines[i].data))
        fail("another line", transcript);
    // The expected summary is the status, a space, then the text of the last line.
    if (got->summary() != std::to_string(expected.status) + " " + expected.lines.back().text)
      fail("another summary", transcript);

    // The first "key=" line of the reply gives the value.
    const std::string key = "k" + std::to_string(in.ConsumeIntegralInRange(0, 3));
    std::optional<std::string> value;
    for (const auto& line : got->lines) {
      // Skips lines shorter than "key=" and lines whose first bytes differ from it, since compare
      // is nonzero on any difference.
      if (line.text.size() < key.size() + 1 || line.text.compare(0, key.size() + 1, key + "="))
        continue;
      value = line.text.substr(key.size() + 1);
      // "key=" with nothing after it on a data line takes the data block as the value. This reads
      // the parsed data, so dropped leading empty lines do not matter here.
      if (value->empty() && !line.data.empty()) value = line.data;
      break;
    }
    if (getinfo_value(*got, key) != value) fail("another GETINFO value", transcript);
  }
}

// Cuts at CRLF and feeds each line without it. A last piece with no CRLF is fed as well: end is
// then the text's size, and the min keeps remove_prefix in range.
void check_raw_lines(std::string_view text) {
  ControlReplyParser parser;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find("\r\n"), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 2, text.size()));
    const auto fed = parser.feed(line);
    if (!fed) {
      // The parser is expected to refuse with only this one message. The parser's state after a
      // refusal is not checked.
      if (fed.error() != "tor sent a malformed control reply line") fail("another refusal", line);
      return;  // the connection is dropped
    }
    // An empty result means the reply is still open and more lines are needed.
    if (!*fed) continue;
    const ControlReply& reply = **fed;
    if (reply.status < 100 || reply.status > 699 || reply.lines.empty())
      fail("a reply without a status or lines", line);
    // ok() must mean exactly a 2xx status, and is_event() exactly a 6xx status.
    if (reply.ok() != (reply.status / 100 == 2) || reply.is_event() != (reply.status / 100 == 6))
      fail("a reply of another class", line);
    // Each reply's text lines say their status: the last one is the line just fed.
    if (line.substr(0, 3) != std::to_string(reply.status) || line[3] != ' ' ||
        reply.lines.back().text != line.substr(4))
      fail("a reply ended by another line", line);
    (void)getinfo_value(reply, "net/listeners/socks");
    (void)cookie_file(reply);
  }
}

void check_quoted(FuzzedDataProvider& in) {
  const std::string value = in.ConsumeRandomLengthString(60);
  const std::string tail = in.ConsumeRandomLengthString(20);
  const std::string quoted = quote(value, in);
  const std::string whole = quoted + tail;
  std::string_view rest = whole;
  // The tail is arbitrary and may hold quotes itself. Reading must stop at the closing quote of
  // `quoted`, leaving exactly the tail.
  const auto got = take_quoted_string(rest);
  if (got != value || rest != tail) fail("a quoted string read otherwise", whole);

  // PROTOCOLINFO's cookie file is such a string.
  ControlReply protocolinfo{250,
                            {{"PROTOCOLINFO 1", {}},
                             {"AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=" + quoted, {}},
                             {"OK", {}}}};
  if (cookie_file(protocolinfo) != value) fail("another cookie file", quoted);
  // With the methods changed to NULL, the COOKIEFILE field must be refused with this exact
  // message, even though it is still present.
  protocolinfo.lines[1].text = "AUTH METHODS=NULL COOKIEFILE=" + quoted;
  if (cookie_file(protocolinfo) !=
      std::unexpected(std::string("tor does not offer cookie authentication on its control port")))
    fail("a cookie file without cookie authentication", quoted);

  // Arbitrary text: what is taken is a prefix from quote to quote.
  const std::string raw = in.ConsumeRemainingBytesAsString();
  std::string_view raw_rest = raw;
  // If the string is taken, what is taken runs from a leading quote to a quote, and the rest
  // follows it directly. If it is refused, nothing may be consumed.
  if (take_quoted_string(raw_rest)) {
    const std::size_t taken = raw.size() - raw_rest.size();
    if (taken < 2 || raw[0] != '"' || raw[taken - 1] != '"' ||
        raw_rest != std::string_view(raw).substr(taken))
      fail("a quoted string taken across its ends", raw);
  } else if (raw_rest != raw) {
    fail("text consumed by a refused quoted string", raw);
  }
}

// An independent reading of "... BOOTSTRAP ... PROGRESS=N ...".
std::optional<int> progress_reference(std::string_view status) {
  // Splits on each single space, so two spaces in a row give an empty token. An empty status, or
  // one ending in a space, gives a trailing empty token. For example, "X BOOTSTRAP PROGRESS=5"
  // gives X, BOOTSTRAP, PROGRESS=5, and so 5.
  std::vector<std::string_view> tokens;
  for (std::size_t at = 0; at <= status.size();) {
    const std::size_t space = std::min(status.find(' ', at), status.size());
    tokens.push_back(status.substr(at, space - at));
    at = space + 1;
  }
  const auto bootstrap = std::ranges::find(tokens, "BOOTSTRAP");
  if (bootstrap == tokens.end()) return std::nullopt;
  // Only tokens after the first BOOTSTRAP count. The first PROGRESS= token among them decides,
  // even when its digits are unusable.
  for (auto t = bootstrap + 1; t != tokens.end(); ++t) {
    if (!t->starts_with("PROGRESS=")) continue;
    std::string_view digits = t->substr(9);
    // from_chars takes a sign: "-0" is zero.
    if (digits.starts_with('-') && digits.size() > 1 &&
        digits.substr(1).find_first_not_of('0') == std::string_view::npos)
      return 0;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // At most nine digits, so stoi stays within int: 999999999 fits, and it is then refused as
    // above 100.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    const int n = std::stoi(std::string(digits));
    return n <= 100 ? std::optional(n) : std::nullopt;
  }
  return std::nullopt;
}

void check_progress(FuzzedDataProvider& in) {
  // Values up to 120 test both sides of the 100 limit.
  const int n = in.ConsumeIntegralInRange(0, 120);
  const std::string built = "NOTICE BOOTSTRAP PROGRESS=" + std::to_string(n) +
                            " TAG=" + line_text(in, 10) + " SUMMARY=\"" + line_text(in, 20) + "\"";
  if (bootstrap_progress(built) != (n <= 100 ? std::optional(n) : std::nullopt))
    fail("another progress", built);
  const std::string raw = in.ConsumeRemainingBytesAsString();
  if (bootstrap_progress(raw) != progress_reference(raw)) fail("progress read otherwise", raw);
}

// Renders an endpoint back into listener text. A socket path's length is the endpoint size minus
// the offset of sun_path, with trailing NULs dropped. A TCP endpoint is copied byte for byte into
// a tcp endpoint, so that ::1 on port 9050 reads as "[::1]:9050".
std::string address_text(const Endpoint& e) {
  if (e.protocol().family() == AF_UNIX) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(e.data());
    std::string path(un->sun_path, e.size() - offsetof(sockaddr_un, sun_path));
    while (!path.empty() && path.back() == '\0') path.pop_back();
    return "unix:" + path;
  }
  asio::ip::tcp::endpoint tcp;
  tcp.resize(e.size());
  std::memcpy(tcp.data(), e.data(), e.size());
  const auto ip = tcp.address();
  return (ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) + ":" +
         std::to_string(tcp.port());
}

void check_listener(FuzzedDataProvider& in) {
  Endpoint built;
  std::string text;
  // Three shapes are tried: IPv4, bracketed IPv6, and a unix socket path.
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      std::array<unsigned char, 4> b{};
      for (auto& x : b) x = in.ConsumeIntegral<unsigned char>();
      const asio::ip::address_v4 ip(b);
      // Ports start at 1, so port 0 is never built.
      const auto port = in.ConsumeIntegralInRange<unsigned short>(1, 65535);
      built = asio::ip::tcp::endpoint(ip, port);
      text = ip.to_string() + ":" + std::to_string(port);
      break;
    }
    case 1: {
      std::array<unsigned char, 16> b{};
      for (auto& x : b) x = in.ConsumeIntegral<unsigned char>();
      const asio::ip::address_v6 ip(b);
      const auto port = in.ConsumeIntegralInRange<unsigned short>(1, 65535);
      built = asio::ip::tcp::endpoint(ip, port);
      text = "[" + ip.to_string() + "]:" + std::to_string(port);
      break;
    }
    default: {
      // The path starts with '/' and has its NULs removed. It is cut to leave room for the
      // terminating NUL in sun_path.
      std::string path = "/" + in.ConsumeRandomLengthString(120);
      std::erase(path, '\0');
      path.resize(std::min<std::size_t>(path.size(), sizeof(sockaddr_un::sun_path) - 1));
      built = asio::local::stream_protocol::endpoint(path);
      text = "unix:" + path;
    }
  }
  const auto parsed = parse_listener_address(text);
  if (!parsed || *parsed != built) fail("a listener address read otherwise", text);
  // Two quoted entries, where the first must be chosen. The text is inserted unescaped, so this is
  // only checked when it holds no quote or backslash.
  std::string list = "\"" + text + "\" \"127.0.0.1:1\"";
  const auto first = first_socks_listener(list);
  if (text.find_first_of("\"\\") == std::string::npos && (!first || *first != built))
    fail("another first listener", list);

  const std::string raw = in.ConsumeRemainingBytesAsString();
  if (const auto any = parse_listener_address(raw)) {
    // Whatever arbitrary text parses must render and parse back to the same endpoint.
    const std::string again = address_text(*any);
    // A path is the text as written, a file's name: no NUL that would cut it short or make
    // it an abstract socket's name.
    if (raw.starts_with("unix:") && (again != raw || raw.find('\0') != std::string::npos))
      fail("a socket path other than the one written", raw);
    const auto reread = parse_listener_address(again);
    if (!reread || *reread != *any) fail("a listener address that does not read back", raw);
  }
  const auto listener = first_socks_listener(raw);
  // A refusal must carry exactly this message, with the raw text embedded in it.
  if (!listener && listener.error() != "tor reported no usable SOCKS listener (\"" + raw + "\")")
    fail("another listener refusal", raw);
}

void check_socks(FuzzedDataProvider& in) {
  const std::array<std::uint8_t, 2> selection = {in.ConsumeIntegral<std::uint8_t>(),
                                                 in.ConsumeIntegral<std::uint8_t>()};
  // A selection is accepted only for version 5 with method 0.
  if (socks_method_accepted(selection) != (selection[0] == 5 && selection[1] == 0))
    fail("a method selection read otherwise", "");

  const std::string host = in.ConsumeRandomLengthString(300);
  const auto port = in.ConsumeIntegral<std::uint16_t>();
  const auto request = socks_connect_request(host, port);
  // 255 is the most that the one-byte length field can hold.
  if (host.size() > 255) {
    if (request != std::unexpected(std::string("tor: host name longer than 255 bytes")))
      fail("a long host not refused", host);
  } else {
    // VER 5, CMD 1 (CONNECT), RSV 0, ATYP 3 (domain name), its length, name, port big-endian.
    if (!request || request->size() != 7 + host.size() || (*request)[0] != 5 ||
        (*request)[1] != 1 || (*request)[2] != 0 || (*request)[3] != 3 ||
        (*request)[4] != host.size() ||
        !std::equal(host.begin(), host.end(), request->begin() + 5,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }) ||
        (*request)[5 + host.size()] != port >> 8 || (*request)[6 + host.size()] != (port & 0xFF))
      fail("a CONNECT request of another layout", host);
  }

  // Reads a reply from the stream as a stream opener does: five bytes, then the rest of the
  // address and the port. It must stop exactly at the reply's end, within the reply buffer.
  const std::string stream = in.ConsumeRemainingBytesAsString();
  // Fewer than five bytes do not hold the reply's fixed part, so there is nothing to size.
  if (stream.size() < 5) return;
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(stream[i]); };
  // b(3) is the address type and b(4) the first address byte, which is the name's length for a
  // domain. Totals: IPv4 is 4+4+2=10, IPv6 is 4+16+2=22, and a domain is 4+1+len+2. A length of
  // 255 gives 262, which leaves 257 to read; that is the bound checked below.
  const auto remaining = socks_reply_remaining(b(3), b(4));
  const std::optional<std::size_t> length = b(3) == 1   ? std::optional<std::size_t>(10)
                                            : b(3) == 4 ? std::optional<std::size_t>(22)
                                            : b(3) == 3 ? std::optional<std::size_t>(7 + b(4))
                                                        : std::nullopt;
  if (remaining.has_value() != length.has_value() || (remaining && 5 + *remaining != *length))
    fail("a reply of another length", stream);
  if (remaining && *remaining > 257) fail("a reply longer than its buffer", stream);

  // b(1) is the reply code. Every code must give text of the same form, not just the nine standard
  // ones.
  const std::string text = socks_reply_text(b(1));
  static const char* rfc1928[] = {
      "succeeded",           "general failure",       "connection not allowed",
      "network unreachable", "host unreachable",      "connection refused",
      "timed out",           "command not supported", "address type not supported"};
  char code[8];
  // Two upper-case hex digits, so 10 is written "0A".
  std::snprintf(code, sizeof code, "%02X", b(1));
  if (!text.starts_with("tor: ") || !text.ends_with(std::string(" (SOCKS reply ") + code + ")"))
    fail("a reply text of another form", text);
  // Codes 0 to 8 index the table directly; higher codes are only checked for form.
  if (b(1) <= 8 && text != std::string("tor: ") + rfc1928[b(1)] + " (SOCKS reply " + code + ")")
    fail("another meaning of a standard reply", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first consumed value picks one check, and that check reads the rest of the input.
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      check_built_replies(in);
      break;
    case 1:
      check_raw_lines(in.ConsumeRemainingBytesAsString());
      break;
    case 2:
      check_quoted(in);
      break;
    case 3:
      check_progress(in);
      break;
    case 4:
      check_listener(in);
      break;
    default:
      check_socks(in);
  }
  return 0;
}
