/*
 * Loads every regular file under one folder into an in-memory map, keyed by its path relative to
 * that folder with a leading "/", and answers the shell's asset lookups from that map. The
 * constructor fills the map once; put adds or replaces entries afterwards; get and iter only read
 * it. Bytes are served as stored, and no page gets any CSP digest.
 */
#include "tests/gui/harness/directory_asset_provider.hpp"

#include <fstream>
#include <iterator>

namespace harness {

DirectoryAssetProvider::DirectoryAssetProvider(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // A file at FOLDER/js/app.js becomes "/js/app.js"; generic_string gives forward slashes, so
    // keys match page addresses.
    files_["/" + entry.path().lexically_relative(folder).generic_string()] = std::move(bytes);
  }
}

void DirectoryAssetProvider::put(std::string path, std::string_view content) {
  files_[std::move(path)] = std::vector<std::uint8_t>(content.begin(), content.end());
}

std::optional<std::vector<std::uint8_t>> DirectoryAssetProvider::get(std::string_view path) const {
  // The map's std::less<> comparator lets a string_view key search without building a std::string.
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
DirectoryAssetProvider::iter() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  // The views and spans point into files_, so they stay valid only while the provider lives and
  // put does not replace that entry.
  for (const auto& [path, bytes] : files_) out.emplace_back(path, bytes);
  return out;
}

std::vector<std::string_view> DirectoryAssetProvider::csp_digests(std::string_view) const {
  return {};
}

}  // namespace harness
