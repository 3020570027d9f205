#pragma once
// Directories only we may enter: created with their missing parents at mode 0700.

#include <expected>
#include <filesystem>
#include <string>

namespace tor::client {

// Creates `dir` and any missing parent with mode 0700 and takes group and other access away
// from `dir` itself (tor refuses a control socket in a directory others can enter).
std::expected<void, std::string> make_private_directory(const std::filesystem::path& dir);

}  // namespace tor::client
