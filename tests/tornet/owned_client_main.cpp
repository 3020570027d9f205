// Bootstraps a Tor client and then waits to be killed: the tests check that its tor child
// does not outlive it. Arguments: STATE_DIR CACHE_DIR [OPTION VALUE]...
#include <unistd.h>

#include <cstdio>
#include <future>

#include "shell/core/runtime.hpp"
#include "tor/tor_client.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s STATE_DIR CACHE_DIR [OPTION VALUE]...\n", argv[0]);
    return 2;
  }
  auto builder = tor::tor_config_from_dirs(argv[1], argv[2]);
  for (int i = 3; i + 1 < argc; i += 2) builder.extra_options.emplace_back(argv[i], argv[i + 1]);
  auto config = tor::build_tor_config(builder);
  if (!config) {
    std::printf("failed: %s\n", config.error().c_str());
    return 1;
  }
  shell::Runtime runtime(2);
  std::promise<std::expected<tor::TorClientHandle, std::string>> done;
  asio::co_spawn(runtime.executor(), tor::bootstrap_client(*config),
                 [&](std::exception_ptr, std::expected<tor::TorClientHandle, std::string> r) {
                   done.set_value(std::move(r));
                 });
  auto client = done.get_future().get();
  if (!client) {
    std::printf("failed: %s\n", client.error().c_str());
    return 1;
  }
  std::printf("bootstrapped\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
