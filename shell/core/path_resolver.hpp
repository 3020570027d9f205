#pragma once
// Per-user directories of an application identifier.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// XDG_DATA_HOME when absolute, else ".local/share" in the home directory (HOME when set and
// not empty, else the password database), joined with the identifier; "unknown path" when
// no directory is found.
std::expected<std::filesystem::path, std::string> local_data_dir(std::string_view identifier);

// The same rule with XDG_CACHE_HOME and ".cache".
std::expected<std::filesystem::path, std::string> cache_dir(std::string_view identifier);

// The same rule with XDG_CONFIG_HOME and ".config".
std::expected<std::filesystem::path, std::string> config_dir(std::string_view identifier);

// HOME when set and not empty, else the password database; "unknown path" when neither says.
std::expected<std::filesystem::path, std::string> user_home_dir();

}  // namespace shell
