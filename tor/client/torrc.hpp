#pragma once
// The torrc the client writes for its tor: our directories, our listeners, ownership by this
// process, then the caller's extra options.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tor/tor_client.hpp"

namespace tor::client {

// Where tor listens for us: two unix sockets in one directory that only we may enter. Never a
// TCP port: every local user could reach that one, past the relay's host filter.
struct ListenerPlan {
  std::filesystem::path control_socket;
  std::filesystem::path socks_socket;
};

ListenerPlan plan_listeners(const std::filesystem::path& socket_dir);
// Whether both sockets of plan_listeners(socket_dir) fit a unix socket address.
bool sockets_fit(const std::filesystem::path& socket_dir);

// A port option's value for a unix socket: "unix:PATH", or tor's quoted form "unix:\"PATH\""
// when the path holds anything but plain characters.
std::string unix_port(const std::filesystem::path& socket);

// A torrc value: written as is when tor reads it back unchanged, else as a quoted string.
// The value holds no control characters (build_tor_config refuses them).
std::string torrc_value(std::string_view value);

std::string render_torrc(const TorConfig& config, const ListenerPlan& plan, pid_t owner);

// What build_tor_config checks; empty when acceptable, else the display text.
std::string check_option(std::string_view key, std::string_view value);

}  // namespace tor::client
