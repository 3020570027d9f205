/*
 * Finds a user's data, cache and config directories and home directory. An XDG variable wins when
 * it holds an absolute path; otherwise the home directory, taken from HOME or else from the
 * password database, is joined with a fixed subdirectory, and the identifier is appended in both
 * cases.
 */
#include "shell/core/path_resolver.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace shell {
namespace {

// The home directory of the user's password-database entry, if there is one.
std::optional<std::string> passwd_home() {
  // sysconf can report no limit as -1, so 1024 bytes are tried first; an ERANGE result doubles the
  // buffer and the lookup is retried until the entry fits.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An entry with an empty home directory counts as none, so callers then report "unknown path".
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  }
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return passwd_home();
}

std::expected<std::filesystem::path, std::string> user_dir(const char* xdg_variable,
                                                           std::string_view home_subdir,
                                                           std::string_view identifier) {
  // A relative XDG value is ignored, as the base directory rules ask.
  if (const char* xdg = std::getenv(xdg_variable); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / identifier;
  }
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("unknown path"));
  // With HOME=/home/u and XDG_CACHE_HOME unset, cache_dir("app") yields "/home/u/.cache/app".
  return *home / home_subdir / identifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> local_data_dir(std::string_view identifier) {
  return user_dir("XDG_DATA_HOME", ".local/share", identifier);
}

std::expected<std::filesystem::path, std::string> cache_dir(std::string_view identifier) {
  return user_dir("XDG_CACHE_HOME", ".cache", identifier);
}

std::expected<std::filesystem::path, std::string> config_dir(std::string_view identifier) {
  return user_dir("XDG_CONFIG_HOME", ".config", identifier);
}

std::expected<std::filesystem::path, std::string> user_home_dir() {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("unknown path"));
  return *home;
}

}  // namespace shell
