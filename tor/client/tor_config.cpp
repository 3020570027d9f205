/*
 * Checks the caller's state and cache directories and extra options before a builder becomes a
 * TorConfig. Checks run in the order state, cache, then options, and the first problem found is
 * returned as display text.
 */
#include <algorithm>

#include "tor/client/torrc.hpp"
#include "tor/tor_client.hpp"

namespace tor {
namespace {

// Returns an empty string when the directory is acceptable, otherwise the message naming which
// directory failed.
std::string check_directory(const std::filesystem::path& dir, std::string_view what) {
  const std::string& text = dir.native();
  if (text.empty() || !dir.is_absolute())
    return "tor " + std::string(what) + " directory is not an absolute path: \"" + text + "\"";
  // It becomes a torrc line and a socket path.
  if (std::ranges::any_of(text, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
      }))
    return "tor " + std::string(what) + " directory contains a control character";
  return {};
}

}  // namespace

TorConfigBuilder tor_config_from_dirs(std::filesystem::path state_dir,
                                      std::filesystem::path cache_dir) {
  // The builder starts with no extra options.
  return TorConfigBuilder{std::move(state_dir), std::move(cache_dir), {}};
}

std::expected<TorConfig, std::string> build_tor_config(TorConfigBuilder builder) {
  if (auto error = check_directory(builder.state_dir, "state"); !error.empty())
    return std::unexpected(std::move(error));
  if (auto error = check_directory(builder.cache_dir, "cache"); !error.empty())
    return std::unexpected(std::move(error));
  for (const auto& [key, value] : builder.extra_options)
    if (auto error = client::check_option(key, value); !error.empty())
      return std::unexpected(std::move(error));
  return TorConfig{std::move(builder.state_dir), std::move(builder.cache_dir),
                   std::move(builder.extra_options)};
}

}  // namespace tor
