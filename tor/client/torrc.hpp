#pragma once
// The torrc the client writes for its tor: our directories, our listeners, ownership by this
// process, then the caller's extra options.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tor/tor_client.hpp"

namespace tor::client {

// Where tor listens for us: unix sockets in the state directory when their paths fit a
// sockaddr_un and need no quoting, otherwise automatic ports on loopback TCP.
struct ListenerPlan {
  bool unix_sockets = false;
  std::filesystem::path control_socket;     // unix_sockets only
  std::filesystem::path socks_socket;       // unix_sockets only
  std::filesystem::path control_port_file;  // TCP only: where tor writes "PORT=addr:port"
};

ListenerPlan plan_listeners(const std::filesystem::path& state_dir);

// A torrc value: written as is when tor reads it back unchanged, else as a quoted string.
// The value holds no control characters (build_tor_config refuses them).
std::string torrc_value(std::string_view value);

std::string render_torrc(const TorConfig& config, const ListenerPlan& plan, pid_t owner);

// What build_tor_config checks; empty when acceptable, else the display text.
std::string check_option(std::string_view key, std::string_view value);

}  // namespace tor::client
