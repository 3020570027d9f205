// Stands in for the Tor client's configuration functions while that client is not in the tree;
// the tests inject their own bootstrap, so nothing else of it is needed.
#include "tor/tor_client.hpp"

namespace tor {

TorConfigBuilder tor_config_from_dirs(std::filesystem::path state_dir,
                                      std::filesystem::path cache_dir) {
  return {std::move(state_dir), std::move(cache_dir), {}};
}

std::expected<TorConfig, std::string> build_tor_config(TorConfigBuilder builder) {
  return TorConfig{std::move(builder.state_dir), std::move(builder.cache_dir),
                   std::move(builder.extra_options)};
}

}  // namespace tor
