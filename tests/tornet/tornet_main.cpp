#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

#include "tests/support/tor_testnet_environment.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  // Orphaned grandchildren (a killed client's tor) come to us, so we can see them end.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::testing::AddGlobalTestEnvironment(new testnet::TorTestNetworkEnvironment);
  return RUN_ALL_TESTS();
}
