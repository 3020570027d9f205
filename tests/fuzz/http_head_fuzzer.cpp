// A server's response heads as libcurl hands them over line by line, and the redirect a head
// asks for. A head built from fuzzer-chosen parts (after an optional interim 1xx head, with
// folded fields and either line ending) must read back to exactly those parts; arbitrary lines
// must leave a head whose names are lower-case tokens and whose values are trimmed. The
// redirect rules may only turn a method into GET together with dropping the body, and drop only
// body or credential headers; a resolved Location must be an http(s) URL that reads back to
// itself, and one with its own authority must not depend on the base.

#include <fuzzer/FuzzedDataProvider.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/url_scope.hpp"
#include "shell/extensions/http/redirect_rule.hpp"
#include "shell/extensions/http/response_head.hpp"

namespace {

using shell::http::HeaderList;
using shell::http::ResponseHeadReader;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "http_head_fuzzer: %s: \"%.*s\"\n", what, int(text.size()), text.data());
  std::abort();
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string trim(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// RFC 9110 token characters.
constexpr std::string_view kTokenChars =
    "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string token(FuzzedDataProvider& in, std::size_t max) {
  std::string out = in.ConsumeRandomLengthString(max);
  for (char& c : out) c = kTokenChars[static_cast<unsigned char>(c) % kTokenChars.size()];
  if (out.empty()) out = "x";
  return out;
}

// Field text as it may stand on one line: anything but CR and LF.
std::string line_text(FuzzedDataProvider& in, std::size_t max) {
  std::string out = in.ConsumeRandomLengthString(max);
  std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
  return out;
}

struct BuiltHead {
  long status;
  std::string status_text;
  HeaderList headers;
};

// Feeds one head's lines, the last one blank; the reader must report the end exactly there.
void feed_head(ResponseHeadReader& reader, FuzzedDataProvider& in, BuiltHead& expected,
               std::string& transcript) {
  const std::string eol = in.ConsumeBool() ? "\r\n" : "\n";
  const std::string version = in.ConsumeBool() ? "HTTP/1.1" : "HTTP/2";
  const std::string reason = line_text(in, 40);
  std::vector<std::string> lines = {version + " " + std::to_string(expected.status) +
                                    (reason.empty() && in.ConsumeBool() ? "" : " " + reason)};
  expected.status_text = trim(reason);
  if (expected.status_text.empty())
    expected.status_text = shell::http::standard_reason_phrase(expected.status);

  const int fields = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < fields; ++i) {
    const std::string name = token(in, 16);
    const std::string value = line_text(in, 60);
    std::string spaces(in.ConsumeIntegralInRange(0, 2), ' ');
    lines.push_back(name + ":" + spaces + value);
    std::string read = trim(value);
    if (in.ConsumeBool()) {  // an obsolete fold
      const std::string more = line_text(in, 30);
      lines.push_back((in.ConsumeBool() ? "\t" : " ") + more);
      read = trim(read + " " + trim(more));
    }
    expected.headers.emplace_back(lower(name), read);
  }
  lines.push_back("");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = lines[i] + eol;
    transcript += line;
    if (reader.add_line(line) != (i + 1 == lines.size()))
      fail("the end of a head reported on another line", transcript);
  }
}

void check_built_head(FuzzedDataProvider& in) {
  ResponseHeadReader reader;
  std::string transcript;
  if (in.ConsumeBool()) {
    BuiltHead interim{in.ConsumeIntegralInRange<long>(100, 199), {}, {}};
    feed_head(reader, in, interim, transcript);
    if (reader.head().status != interim.status) fail("the interim status", transcript);
  }
  BuiltHead expected{in.ConsumeIntegralInRange<long>(100, 999), {}, {}};
  feed_head(reader, in, expected, transcript);
  const auto& head = reader.head();
  if (head.status != expected.status) fail("the status", transcript);
  if (head.status_text != expected.status_text) fail("the status text", transcript);
  if (head.headers != expected.headers) fail("the header fields", transcript);
  for (const auto& [name, value] : expected.headers) {
    const auto first = std::ranges::find(expected.headers, name, &HeaderList::value_type::first);
    if (head.header(name) != first->second) fail("header() is not the first value", transcript);
  }
}

// Lines cut where libcurl cuts them, at LF, whatever they hold.
void check_raw_lines(std::string_view text) {
  ResponseHeadReader reader;
  std::size_t since_status = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end);
    const bool ended = reader.add_line(line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (ended != line.empty()) fail("a blank line missed, or another taken for one", line);
    since_status = line.starts_with("HTTP/") ? 0 : since_status + 1;
    const auto& head = reader.head();
    if (head.headers.size() > since_status) fail("more fields than lines", line);
    for (const auto& [name, value] : head.headers) {
      if (name.empty() || name.find(':') != std::string::npos || name != lower(name) ||
          is_ows(name.front()) || is_ows(name.back()))
        fail("a field name that is not trimmed, lower-case and without ':'", line);
      if (!value.empty() && (is_ows(value.front()) || is_ows(value.back())))
        fail("a field value that is not trimmed", line);
      if (value.find('\n') != std::string::npos) fail("a field value across lines", line);
    }
  }
}

void check_redirect_rules(FuzzedDataProvider& in) {
  static const long statuses[] = {300, 301, 302, 303, 304, 305, 306, 307, 308, 200, 399};
  const long status = in.PickValueInArray(statuses);
  const bool redirect =
      status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  if (shell::http::is_redirect_status(status) != redirect) fail("a redirect status", "");
  static const char* methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
  const std::string method = in.ConsumeBool() ? in.PickValueInArray(methods) : token(in, 10);
  const auto next = shell::http::redirected_request(status, method);
  if (next.method != method && next.method != "GET") fail("a method other than GET", method);
  if (next.keeps_body != (next.method == method))
    fail("a body kept with a changed method, or dropped with the same one", method);
  if ((status == 307 || status == 308) && !next.keeps_body) fail("307/308 changed", method);
  if (status == 303 && method != "HEAD" && next.method != "GET") fail("303 not GET", method);

  static const char* names[] = {
      "Content-Type",     "content-length", "Content-Encoding", "content-language",
      "Content-Location", "Authorization",  "COOKIE",           "Proxy-Authorization",
      "www-authenticate", "Accept",         "X-Custom",         "Content-MD5",
      "Cookie2"};
  HeaderList headers;
  const int count = in.ConsumeIntegralInRange(0, 10);
  for (int i = 0; i < count; ++i)
    headers.emplace_back(in.ConsumeBool() ? in.PickValueInArray(names) : token(in, 20),
                         std::to_string(i));
  const bool body_dropped = in.ConsumeBool(), cross_origin = in.ConsumeBool();
  HeaderList kept = headers;
  shell::http::adjust_redirect_headers(kept, body_dropped, cross_origin);
  const auto body_header = [](std::string_view n) {
    return same_name(n, "content-type") || same_name(n, "content-length") ||
           same_name(n, "content-encoding") || same_name(n, "content-language") ||
           same_name(n, "content-location");
  };
  const auto credential = [](std::string_view n) {
    return same_name(n, "authorization") || same_name(n, "cookie") ||
           same_name(n, "proxy-authorization") || same_name(n, "www-authenticate");
  };
  // The values number the headers: what is left is the input in order, less the dropped ones.
  HeaderList expected;
  for (const auto& h : headers)
    if (!(body_dropped && body_header(h.first)) && !(cross_origin && credential(h.first)))
      expected.push_back(h);
  if (kept != expected) fail("other headers kept across the redirect", method);
}

// Every scheme's host and port: the redirect's resolution, not the program's scope, is what is
// fuzzed here.
const shell::ResolvedScope& any_http_url() {
  static const std::vector<shell::UrlPattern> patterns = [] {
    std::vector<shell::UrlPattern> out;
    for (const char* text : {"http://*:*", "https://*:*"}) {
      auto pattern = shell::parse_scope_pattern(text);
      if (!pattern) fail("a scope pattern that does not parse", pattern.error());
      out.push_back(std::move(*pattern));
    }
    return out;
  }();
  static const shell::ResolvedScope scope = [] {
    shell::ResolvedScope out;
    for (const auto& pattern : patterns) out.allow.push_back(&pattern);
    return out;
  }();
  return scope;
}

bool starts_with_authority(std::string_view location) {
  const auto begins = [&](std::string_view prefix) {
    return location.size() >= prefix.size() &&
           strncasecmp(location.data(), prefix.data(), prefix.size()) == 0;
  };
  return begins("http://") || begins("https://");
}

void check_location(FuzzedDataProvider& in, std::string_view location) {
  static const char* bases[] = {"https://example.com/a/b?q#f", "http://127.0.0.1:8080/",
                                "https://user:pw@[::1]/dir/", "http://example.org"};
  const std::string base = in.PickValueInArray(bases);
  const auto target = shell::check_fetch_url(any_http_url(), location, base);
  if (!target || !target->network()) return;
  // What a hop is handed is a serialisation: read again, it is the same target.
  const auto again = shell::check_fetch_url(any_http_url(), target->url);
  if (!again || *again != *target) fail("a resolved URL that reads back otherwise", location);
  // With its own authority, a Location does not depend on where it came from.
  if (starts_with_authority(location)) {
    const auto alone = shell::check_fetch_url(any_http_url(), location);
    if (!alone || *alone != *target) fail("an absolute Location depends on the base", location);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange(0, 3);
  if (mode == 0) {
    check_built_head(in);
  } else if (mode == 1) {
    check_redirect_rules(in);
  } else if (mode == 2) {
    const std::string location = in.ConsumeRemainingBytesAsString();
    FuzzedDataProvider choice(data, 1);
    check_location(choice, location);
  } else {
    const std::string text = in.ConsumeRemainingBytesAsString();
    check_raw_lines(text);
    // The Location of whatever head that left.
    ResponseHeadReader reader;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
      reader.add_line(std::string_view(text).substr(at, end - at));
      at = end;
    }
    if (const auto location = reader.head().header("location"); !location.empty()) {
      FuzzedDataProvider choice(data, 1);
      check_location(choice, location);
    }
  }
  return 0;
}
