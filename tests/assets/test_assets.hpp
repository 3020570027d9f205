#pragma once
// A small asset table built at run time, for cases the real frontend does not have (corrupt
// streams, paths with odd characters, a page with digests of its own).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/embedded_assets.hpp"

namespace assets_test {

std::vector<std::uint8_t> brotli(std::string_view content);
std::vector<std::uint8_t> bytes(std::string_view text);
std::string text(const std::vector<std::uint8_t>& bytes);

struct TestFile {
  std::string path;
  std::string content;               // what get() answers, unless corrupt
  std::vector<std::uint8_t> stored;  // the table's value
  bool corrupt = false;              // get() answers nothing
};

// The one table; EmbeddedAssets::find needs a plain function, so the table is process-wide.
const std::vector<TestFile>& test_files();
const shell::EmbeddedAssets& test_assets();

inline constexpr std::string_view index_page =
    "<!DOCTYPE html>\n<html><head><title>T</title></head><body>index</body></html>\n";
inline constexpr std::string_view app_origin = "app://localhost";

}  // namespace assets_test
