#pragma once
// A running relay for tests: the real listener and accept loop on a private runtime, with the
// loopback Tor client double behind it.

#include <memory>
#include <string>
#include <vector>

#include "shell/core/runtime.hpp"
#include "tests/support/loopback_tor_client.hpp"
#include "tests/tor_relay/target_server.hpp"
#include "tor/accept_loop.hpp"
#include "tor/listener.hpp"

namespace tor_test {

struct TestGateway {
  explicit TestGateway(std::vector<std::string> allowed_hosts,
                       ConnectionHandler target = echo_until_end)
      : runtime(2),
        tor_client(std::make_shared<LoopbackTorClient>(
            start_target_server(runtime.executor(), std::move(target)))) {
    auto listener = tor::bind_listener(runtime.executor(), "127.0.0.1", 0);
    if (!listener) throw std::runtime_error(listener.error());
    port = *tor::local_port(*listener);
    tor::spawn_accept_loop(std::move(*listener), tor_client, std::move(allowed_hosts), port);
  }

  shell::Runtime runtime;
  std::shared_ptr<LoopbackTorClient> tor_client;
  std::uint16_t port = 0;
};

}  // namespace tor_test
