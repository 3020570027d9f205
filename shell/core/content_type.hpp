#pragma once
// The content type of a file the shell serves from its own URI scheme.

#include <cstdint>
#include <span>
#include <string_view>

namespace shell {

// The type for a file's well-known extension ("/a/b.css" -> "text/css"), empty when unknown.
std::string_view content_type_by_extension(std::string_view path);

// The type that the leading bytes announce (HTML, PNG, ICO, PDF ...), empty when none does.
std::string_view content_type_by_signature(std::span<const std::uint8_t> bytes);

// What the page receives: a path ending in ".svg" by extension alone (an SVG file looks like
// generic XML), otherwise by signature, then by extension, then "application/octet-stream".
std::string_view content_type_for(std::string_view requested_path,
                                  std::span<const std::uint8_t> bytes);

}  // namespace shell
