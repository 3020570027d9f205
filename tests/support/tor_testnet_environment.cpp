/*
 * Keeps the one TorTestNetwork in a function-local static: SetUp starts it, shared_tor_network
 * hands it to tests, and TearDown destroys it.
 */
#include "tests/support/tor_testnet_environment.hpp"

#include <cstdlib>
#include <memory>

namespace testnet {
namespace {

std::unique_ptr<TorTestNetwork>& network() {
  static std::unique_ptr<TorTestNetwork> instance;
  return instance;
}

}  // namespace

void TorTestNetworkEnvironment::SetUp() {
  auto started = TorTestNetwork::start();
  // On failure ASSERT_TRUE returns from SetUp with the network still unset, so a later
  // shared_tor_network() call fails.
  ASSERT_TRUE(started) << started.error();
  network() = std::move(*started);
}

void TorTestNetworkEnvironment::TearDown() { network().reset(); }

TorTestNetwork& shared_tor_network() {
  if (!network()) {
    ADD_FAILURE() << "the private Tor network is not running";
    // abort ends the process, as there is no network to return a reference to.
    std::abort();
  }
  return *network();
}

}  // namespace testnet
