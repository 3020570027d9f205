// "data:" URLs the page fetches, their MIME types, and the base64 that carries every body
// across the page boundary. Checked: base64 round-trips any bytes (with or without padding,
// with blanks anywhere) and decodes arbitrary text exactly as an independent forgiving decoder
// does; a MIME type normalises to a fixed point with a lower-case essence and no repeated
// parameter; and a data URL built from fuzzer-chosen bytes, percent- or base64-encoded, with
// tabs, newlines, a fragment and blanks around it, decodes to exactly those bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/extensions/http/base64.hpp"
#include "shell/extensions/http/data_url.hpp"

namespace {

using namespace shell::http;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "data_url_fuzzer: %s: \"%.*s\"\n", what, int(text.size()), text.data());
  std::abort();
}

bool ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The web platform's forgiving-base64 decode, group by group.
std::optional<std::string> forgiving_base64(std::string_view text) {
  std::string s;
  for (char c : text)
    if (!ascii_whitespace(c)) s += c;
  if (s.size() % 4 == 0) {
    if (s.ends_with("=="))
      s.resize(s.size() - 2);
    else if (s.ends_with("="))
      s.resize(s.size() - 1);
  }
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at < s.size(); at += 4) {
    const std::size_t n = std::min<std::size_t>(4, s.size() - at);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = k < n ? sextet(s[at + k]) : 0;
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    const char bytes[] = {char(group >> 16), char(group >> 8 & 0xFF), char(group & 0xFF)};
    out.append(bytes, n - 1);
  }
  return out;
}

void check_base64(const std::string& bytes, const std::string& text, FuzzedDataProvider& in) {
  const std::string encoded = base64_encode(bytes);
  if (encoded.size() != (bytes.size() + 2) / 3 * 4) fail("encoded length", bytes);
  if (base64_decode(encoded) != bytes) fail("bytes that do not survive base64", bytes);
  std::string loose = encoded;
  while (loose.ends_with('=')) loose.pop_back();
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i)
    loose.insert(in.ConsumeIntegralInRange<std::size_t>(0, loose.size()), 1, " \t\n\f\r"[i]);
  if (base64_decode(loose) != bytes) fail("unpadded or spaced base64", loose);

  const auto decoded = base64_decode(text);
  if (decoded != forgiving_base64(text)) fail("base64 decoded otherwise", text);
  if (decoded && base64_decode(base64_encode(*decoded)) != decoded)
    fail("decoded bytes that do not encode back", text);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void check_mime(std::string_view text) {
  const std::string type = normalize_mime_type(text);
  if (type.empty()) return;
  if (normalize_mime_type(type) != type) fail("a normalised MIME type that changes again", text);
  const std::string_view essence = std::string_view(type).substr(0, type.find(';'));
  if (essence.find('/') == std::string_view::npos || essence != lower(essence))
    fail("an essence that is not type/subtype in lower case", text);
  // Parameter names, each once (values may hold ';' only inside quotes).
  std::vector<std::string> names;
  for (std::size_t at = essence.size(); at < type.size();) {
    ++at;
    const std::size_t eq = type.find('=', at);
    if (eq == std::string::npos) fail("a parameter without a value", text);
    const std::string name = type.substr(at, eq - at);
    if (name.empty() || name != lower(name) || std::ranges::count(names, name) != 0)
      fail("a parameter name that is empty, not lower-case, or repeated", text);
    names.push_back(name);
    at = eq + 1;
    if (at < type.size() && type[at] == '"') {
      for (++at; at < type.size() && type[at] != '"'; ++at)
        if (type[at] == '\\') ++at;
      if (at >= type.size()) fail("an unterminated quoted value", text);
      ++at;
    } else {
      at = std::min(type.find(';', at), type.size());
      if (at == eq + 1) fail("an empty bare value", text);
    }
    if (at < type.size() && type[at] != ';') fail("text after a quoted value", text);
  }
}

// `bytes` in a data URL the way a page may write it; `mime` holds no ',', '#' or tab/newline.
std::string build_url(FuzzedDataProvider& in, const std::string& mime, bool base64,
                      const std::string& bytes) {
  static const char* schemes[] = {"data:", "DATA:", "Data:"};
  std::string url = std::string(in.PickValueInArray(schemes)) + mime +
                    (base64 ? (in.ConsumeBool() ? ";base64" : "; BASE64") : "") + ",";
  constexpr char hex[] = "0123456789ABCDEF";
  const auto escape = [&](unsigned char c) {
    url += '%';
    url += hex[c >> 4];
    url += in.ConsumeBool() ? hex[c & 15] : static_cast<char>(std::tolower(hex[c & 15]));
  };
  const std::string body = base64 ? base64_encode(bytes) : bytes;
  for (char ch : body) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '#' || in.ConsumeProbability<float>() < 0.1f)
      escape(c);
    else
      url += ch;
  }
  // What the URL parser strips before anything else: tabs and newlines anywhere, blanks and
  // controls around the URL, and the fragment.
  for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i)
    url.insert(in.ConsumeIntegralInRange<std::size_t>(0, url.size()), 1, "\t\n\r"[i - 1]);
  if (in.ConsumeBool()) url += "#frag,ment;base64";
  if (in.ConsumeBool()) url = " \x01" + url + "\x1F ";
  return url;
}

void check_built_url(FuzzedDataProvider& in) {
  std::string mime = in.ConsumeRandomLengthString(40);
  std::erase_if(mime,
                [](char c) { return c == ',' || c == '#' || c == '\t' || c == '\n' || c == '\r'; });
  const bool base64 = in.ConsumeBool();
  // Else the type itself asks for base64 (blanks before the ',' do not count).
  std::string_view end = mime;
  while (!end.empty() && ascii_whitespace(end.back())) end.remove_suffix(1);
  if (lower(end).ends_with("base64")) mime += 'x';
  const std::string bytes = in.ConsumeRandomLengthString(200);
  const std::string url = build_url(in, mime, base64, bytes);
  const auto decoded = decode_data_url(url);
  if (!decoded) fail("a well-formed data URL refused", url);
  if (decoded->body != bytes) fail("other bytes than the URL holds", url);
  // A plain type without blanks around or base64 near its end reads as itself.
  const bool plain = !mime.empty() && !ascii_whitespace(mime.front()) &&
                     !ascii_whitespace(mime.back()) && mime.front() != ';' &&
                     lower(mime).find("base64") == std::string::npos;
  if (plain) {
    const std::string type = normalize_mime_type(mime);
    if (decoded->mime_type != (type.empty() ? "text/plain;charset=US-ASCII" : type))
      fail("another MIME type than the URL names", url);
  }
}

void check_raw_url(std::string_view url) {
  const auto decoded = decode_data_url(url);
  if (!decoded) {
    if (decoded.error() != "invalid data URL") fail("another refusal text", url);
    return;
  }
  if (decoded->mime_type.empty() || normalize_mime_type(decoded->mime_type) != decoded->mime_type)
    fail("a MIME type that is not normalised", url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
      const std::string bytes = in.ConsumeRandomLengthString(300);
      const std::string text = in.ConsumeRandomLengthString(300);
      check_base64(bytes, text, in);
      break;
    }
    case 1:
      check_mime(in.ConsumeRemainingBytesAsString());
      break;
    case 2:
      check_built_url(in);
      break;
    default: {
      const std::string url = in.ConsumeRemainingBytesAsString();
      check_raw_url(url);
      check_raw_url("data:" + url);
      check_mime(url);
    }
  }
  return 0;
}
