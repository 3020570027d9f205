/*
 * Picks the content type of a file the shell serves, using the requested path's extension, the
 * file's leading bytes, or both. content_type_for decides ".svg" by path first, then tries the
 * signature checks, then the extension table, and falls back to "application/octet-stream". Every
 * returned view refers to a string literal, so it stays valid for the whole run. Extension and
 * HTML comparisons fold only ASCII letters.
 */
#include "shell/core/content_type.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace shell {

namespace {

// Folds only A to Z; other bytes, non-ASCII included, compare unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Example: "/A/INDEX.HTML" ends with ".html" ignoring case; a text shorter than the suffix never
// matches.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// Scanned in order, and the first suffix that matches wins; where one suffix ends another, as
// ".js" does ".mjs", both give the same type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> extension_types{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain"},
    {".xml", "application/xml"},
    {".svg", "image/svg+xml"},
    {".ico", "image/vnd.microsoft.icon"},
    {".png", "image/png"},
    {".apng", "image/apng"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".pdf", "application/pdf"},
}};

// Byte-for-byte prefix test; false when the data is shorter than the signature, empty data
// included.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char m, std::uint8_t b) { return std::uint8_t(m) == b; });
}

bool is_html_white_space(std::uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// The tags that mark markup: the opening text, case-insensitive, then a space or ">".
bool looks_like_html(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::string_view, 17> openings{"<!doctype html",
                                                             "<html",
                                                             "<head",
                                                             "<script",
                                                             "<iframe",
                                                             "<h1",
                                                             "<div",
                                                             "<font",
                                                             "<table",
                                                             "<a",
                                                             "<style",
                                                             "<title",
                                                             "<b",
                                                             "<body",
                                                             "<br",
                                                             "<p",
                                                             "<!--"};
  // Leading HTML white space is skipped first, so "  <html>" still counts as markup.
  const auto start = std::find_if_not(bytes.begin(), bytes.end(), is_html_white_space);
  const std::span<const std::uint8_t> rest(start, bytes.end());
  for (std::string_view opening : openings) {
    // The byte after the opening must exist, so data that is exactly "<html" is not markup.
    if (rest.size() <= opening.size()) continue;
    // Openings are lowercase, so only the data byte is folded and "<HTML>" matches.
    const bool same = std::equal(opening.begin(), opening.end(), rest.begin(),
                                 [](char o, std::uint8_t b) { return o == ascii_lower(char(b)); });
    const std::uint8_t end = rest[opening.size()];
    // The terminator keeps "<b" from matching "<body>"; that text matches through its own "<body"
    // entry instead.
    if (same && (end == ' ' || end == '>')) return true;
  }
  return false;
}

}  // namespace

// Empty when no suffix in the table matches, such as for a path without an extension.
std::string_view content_type_by_extension(std::string_view path) {
  for (const auto& [extension, type] : extension_types) {
    if (ends_with_ignoring_case(path, extension)) return type;
  }
  return {};
}

std::string_view content_type_by_signature(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(bytes, "\0\0\1\0"sv)) return "image/vnd.microsoft.icon";
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return "image/gif";
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  // WebP needs at least twelve bytes, with "RIFF" at the start and "WEBP" at offset eight.
  if (starts_with(bytes, "RIFF"sv) && bytes.size() >= 12 &&
      starts_with(bytes.subspan(8), "WEBP"sv)) {
    return "image/webp";
  }
  if (starts_with(bytes, "%PDF-"sv)) return "application/pdf";
  if (starts_with(bytes, "wOFF"sv)) return "font/woff";
  if (starts_with(bytes, "wOF2"sv)) return "font/woff2";
  if (starts_with(bytes, "\0asm"sv)) return "application/wasm";
  // Markup sniffing runs last, so any binary signature wins over it.
  if (looks_like_html(bytes)) return "text/html";
  return {};
}

std::string_view content_type_for(std::string_view requested_path,
                                  std::span<const std::uint8_t> bytes) {
  // SVG is decided by path before any sniffing, so an SVG file that opens with "<!--" is not
  // reported as text/html.
  if (ends_with_ignoring_case(requested_path, ".svg")) return "image/svg+xml";
  // Signature before extension: a PNG served as "/logo.jpg" is reported as image/png.
  if (std::string_view type = content_type_by_signature(bytes); !type.empty()) return type;
  if (std::string_view type = content_type_by_extension(requested_path); !type.empty()) {
    return type;
  }
  return "application/octet-stream";
}

}  // namespace shell
