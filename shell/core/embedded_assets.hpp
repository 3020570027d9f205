#pragma once
// Compiled-in frontend tables (generated at build time) and the asset provider over them.

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/core/asset_provider.hpp"

namespace shell {

enum class DigestKind { script, style };

struct CspDigest {
  std::string_view source;  // "'sha256-...'"
  DigestKind kind;
};

struct EmbeddedFile {
  std::string_view path;                // "/index.html"
  std::span<const std::uint8_t> brotli;  // one complete Brotli stream
};

struct PageDigests {
  std::string_view page;
  std::span<const CspDigest> digests;
};

// The three read-only tables, plus the generated constant-time lookup over `files`.
struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  std::span<const CspDigest> script_digests;
  std::span<const PageDigests> page_digests;
  const EmbeddedFile* (*find)(std::string_view path);
};

class EmbeddedAssetProvider final : public AssetProvider {
 public:
  explicit EmbeddedAssetProvider(const EmbeddedAssets& assets) : assets_(assets) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override;
  std::vector<std::string_view> csp_digests(std::string_view page) const override;

 private:
  const EmbeddedAssets& assets_;
};

}  // namespace shell
