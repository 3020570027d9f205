#pragma once
// One private Tor network per test binary, shared by its tests: register the environment in
// main (or with AddGlobalTestEnvironment) and reach the network with shared_tor_network().

#include <gtest/gtest.h>

#include "tests/support/tor_testnet.hpp"

namespace testnet {

class TorTestNetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// The running network; a test that calls it before the environment started it fails.
TorTestNetwork& shared_tor_network();

}  // namespace testnet
