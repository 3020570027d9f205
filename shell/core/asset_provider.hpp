#pragma once
// Where the shell's URI scheme gets the application's pages and files from.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The file's bytes, decompressed into a new buffer; absent when missing or undecodable.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  // Every path with its stored (compressed) bytes.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const = 0;
  // The script-src sources for a page: every script digest, then the page's own.
  virtual std::vector<std::string_view> csp_digests(std::string_view page) const = 0;
  // Called once by the shell at start.
  virtual void setup() const {}
};

}  // namespace shell
