// The page's cookie file: the lines libcurl lists become the file's text, and the file's
// lines (whatever an earlier run or another program left there) go back to libcurl. Checked:
// the text is the header and exactly the lines, in order, whose expiry (field 5) is after now;
// written and read again through the real file, those lines come back unchanged; and reading
// any file yields its non-blank, non-comment lines without line ends.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/extensions/http/cookie_file.hpp"

namespace {

using shell::http::CookieFile;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "cookie_file_fuzzer: %s: \"%.*s\"\n", what, int(text.size()), text.data());
  std::abort();
}

constexpr std::string_view kHeader = "# Netscape HTTP Cookie File\n";

// A folder of its own, in memory when /dev/shm is there: the file is synced on every write.
struct Folder {
  std::filesystem::path path;
  Folder() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string name = std::string(base) + "/cookie_file_fuzzer.XXXXXX";
    if (!::mkdtemp(name.data())) fail("mkdtemp", name);
    path = name;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const CookieFile& file() {
  static Folder folder;
  static const CookieFile value = [] {
    auto opened = CookieFile::open(folder.path / "cookies");
    if (!opened) fail("open", opened.error());
    return *opened;
  }();
  return value;
}

// Field 5 as a decimal number, optionally negative; anything else (or out of range) is 0, a
// session cookie.
std::int64_t expiry(std::string_view line) {
  for (int i = 0; i < 4; ++i) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return 0;
    line.remove_prefix(tab + 1);
  }
  const bool negative = line.starts_with('-');
  if (negative) line.remove_prefix(1);
  __int128 value = 0;
  std::size_t digits = 0;
  for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
    value = value * 10 + (line[digits] - '0');
    if (value > static_cast<__int128>(INT64_MAX) + 1) return 0;
  }
  if (digits == 0) return 0;
  if (negative) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) return 0;
  return static_cast<std::int64_t>(value);
}

// What a cookie file reader keeps of a line: libcurl's "#HttpOnly_" lines are cookies, other
// '#' lines comments.
bool a_cookie_line(std::string_view line) {
  return !line.empty() && (!line.starts_with('#') || line.starts_with("#HttpOnly_"));
}

void check_lines(const std::vector<std::string>& lines, std::int64_t now) {
  const std::string text = shell::http::persistent_cookie_text(lines, now);
  std::string expected(kHeader);
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (line.find('\n') != std::string::npos || expiry(line) <= now) continue;
    expected += line + "\n";
    kept.push_back(line);
  }
  if (text != expected) fail("another file text", text);

  if (auto written = file().write(text); !written) fail("write", written.error());
  const auto read = file().read_lines();
  if (!read) fail("read", read.error());
  // libcurl never lists a cookie whose line is a comment or ends in CR: such a line is read
  // back as a reader of the format takes it, one CR less, or not at all.
  std::vector<std::string> expected_back;
  for (std::string line : kept) {
    if (line.ends_with('\r')) line.pop_back();
    if (a_cookie_line(line)) expected_back.push_back(line);
  }
  const std::vector<std::string>& got = *read;
  if (got != expected_back) fail("cookies that do not come back from the file", text);
}

void check_any_file(const std::string& text) {
  if (auto written = file().write(text); !written) fail("write", written.error());
  const auto read = file().read_lines();
  if (!read) fail("read", read.error());
  std::vector<std::string> expected;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.pop_back();
    if (a_cookie_line(line)) expected.push_back(line);
  }
  if (*read != expected) fail("the file's lines read otherwise", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    check_any_file(in.ConsumeRemainingBytesAsString());
    return 0;
  }
  const std::int64_t now = in.ConsumeBool() ? 1700000000 : in.ConsumeIntegral<std::int64_t>();
  std::vector<std::string> lines;
  while (in.remaining_bytes() > 0 && lines.size() < 32) {
    std::string line = in.ConsumeRandomLengthString(120);
    // Most lines as libcurl writes them: seven tab-separated fields.
    if (in.ConsumeBool())
      line = "example.com\tFALSE\t/\tTRUE\t" + std::to_string(in.ConsumeIntegral<std::int64_t>()) +
             "\t" + line + "\tvalue";
    lines.push_back(std::move(line));
  }
  check_lines(lines, now);
  return 0;
}
