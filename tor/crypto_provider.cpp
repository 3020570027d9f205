/*
 * Reports once per process that the provider step ran; nothing is installed.
 */
#include "tor/crypto_provider.hpp"

#include <atomic>

namespace tor {

bool install_crypto_provider() {
  static std::atomic<bool> installed{false};
  return !installed.exchange(true, std::memory_order_acq_rel);
}

}  // namespace tor
