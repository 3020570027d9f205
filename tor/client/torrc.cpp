#include "tor/client/torrc.hpp"

#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tor::client {
namespace {

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Characters that survive both torrc parsing and tor's port-option parsing unquoted.
bool is_plain_path(std::string_view path) {
  return std::ranges::all_of(path, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view("/._-+,=@:~%").find(c) != std::string_view::npos;
  });
}

bool fits_sun_path(const std::filesystem::path& path) {
  return path.native().size() < sizeof(sockaddr_un::sun_path);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Options the client sets itself; letting a caller change them would break the control
// connection, the SOCKS endpoint, the ownership of the child or its directories.
constexpr std::array<std::string_view, 14> kManagedOptions = {
    "DataDirectory",
    "CacheDirectory",
    "ControlPort",
    "__ControlPort",
    "ControlSocket",
    "ControlPortWriteToFile",
    "SocksPort",
    "__SocksPort",
    "CookieAuthentication",
    "CookieAuthFile",
    "__OwningControllerProcess",
    "DisableNetwork",
    "RunAsDaemon",
    "__ReloadTorrcOnSIGHUP",
};

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

void line(std::string& out, std::string_view key, std::string_view value) {
  out.append(key).append(" ").append(torrc_value(value)).append("\n");
}

}  // namespace

ListenerPlan plan_listeners(const std::filesystem::path& socket_dir) {
  return {socket_dir / "control.sock", socket_dir / "socks.sock"};
}

bool sockets_fit(const std::filesystem::path& socket_dir) {
  const auto plan = plan_listeners(socket_dir);
  return fits_sun_path(plan.control_socket) && fits_sun_path(plan.socks_socket);
}

std::string unix_port(const std::filesystem::path& socket) {
  const std::string& path = socket.native();
  if (is_plain_path(path)) return "unix:" + path;
  // tor reads the quoted path as a C string; every other byte, UTF-8 included, stays as is.
  std::string quoted = "unix:\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::string torrc_value(std::string_view value) {
  const bool plain = value.find_first_of("\"\\#") == std::string_view::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string render_torrc(const TorConfig& config, const ListenerPlan& plan, pid_t owner) {
  std::string out = "# Written by the client at every start; edits are lost.\n";
  line(out, "DataDirectory", config.state_dir.native());
  line(out, "CacheDirectory", config.cache_dir.native());
  line(out, "ControlPort", unix_port(plan.control_socket));
  line(out, "SocksPort", unix_port(plan.socks_socket) + " ExtendedErrors");
  line(out, "CookieAuthentication", "1");
  // Until we hold the control connection tor must neither exit with us unnoticed nor use the
  // network.
  line(out, "__OwningControllerProcess", std::to_string(owner));
  line(out, "DisableNetwork", "1");
  // A SIGHUP would read this file again, and with it DisableNetwork 1: tor would stay off the
  // network for good while we took it for working.
  line(out, "__ReloadTorrcOnSIGHUP", "0");
  for (const auto& [key, value] : config.extra_options) line(out, key, value);
  return out;
}

std::string check_option(std::string_view key, std::string_view value) {
  const bool key_ok = !key.empty() && std::ranges::all_of(key, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  if (!key_ok) return "invalid tor option name: \"" + printable(key) + "\"";
  for (auto managed : kManagedOptions)
    if (equals_ignoring_case(key, managed))
      return "tor option " + std::string(key) + " is set by the client itself";
  if (has_control_character(value))
    return "tor option " + std::string(key) + " has a control character in its value";
  return {};
}

}  // namespace tor::client
