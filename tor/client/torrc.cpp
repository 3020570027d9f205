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
constexpr std::array<std::string_view, 13> kManagedOptions = {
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

ListenerPlan plan_listeners(const std::filesystem::path& state_dir) {
  ListenerPlan plan;
  const auto control = state_dir / "control.sock";
  const auto socks = state_dir / "socks.sock";
  if (is_plain_path(control.native()) && fits_sun_path(control) && fits_sun_path(socks)) {
    plan.unix_sockets = true;
    plan.control_socket = control;
    plan.socks_socket = socks;
  } else {
    plan.control_port_file = state_dir / "control-port";
  }
  return plan;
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
  if (plan.unix_sockets) {
    line(out, "ControlPort", "unix:" + plan.control_socket.native());
    line(out, "SocksPort", "unix:" + plan.socks_socket.native() + " ExtendedErrors");
  } else {
    line(out, "ControlPort", "127.0.0.1:auto");
    line(out, "ControlPortWriteToFile", plan.control_port_file.native());
    line(out, "SocksPort", "127.0.0.1:auto ExtendedErrors");
  }
  line(out, "CookieAuthentication", "1");
  // Until we hold the control connection tor must neither exit with us unnoticed nor use the
  // network.
  line(out, "__OwningControllerProcess", std::to_string(owner));
  line(out, "DisableNetwork", "1");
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
