/*
 * Creates a directory path one component at a time at mode 0700, then checks that the result is a
 * directory and takes group and other bits away from it.
 */
#include "tor/client/private_directory.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "tor/client/os_error.hpp"

namespace tor::client {

std::expected<void, std::string> make_private_directory(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    // An existing component is accepted as it is; only the final directory's mode is changed
    // below.
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected("cannot create directory " + partial.native() + ": " +
                           os_error_text(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return std::unexpected("cannot use directory " + dir.native() + ": " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected("cannot use directory " + dir.native() + ": " + os_error_text(ENOTDIR));
  // Failing here is tor's to report: it checks ownership and mode itself.
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), st.st_mode & 0700);
  return {};
}

}  // namespace tor::client
