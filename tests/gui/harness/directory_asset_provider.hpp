#pragma once
// Serves the files of one folder, read into memory at start, uncompressed and without digests.

#include <filesystem>
#include <map>
#include <string>

#include "shell/core/asset_provider.hpp"

namespace harness {

class DirectoryAssetProvider final : public shell::AssetProvider {
 public:
  explicit DirectoryAssetProvider(const std::filesystem::path& folder);

  // Adds or replaces one file ("/config.js").
  void put(std::string path, std::string_view content);

  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override;
  std::vector<std::string_view> csp_digests(std::string_view page) const override;

 private:
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files_;
};

}  // namespace harness
