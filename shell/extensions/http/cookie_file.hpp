#pragma once
// The page's cookies on disk: one file in the Netscape cookie format, replaced atomically.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell::http {

class CookieFile {
 public:
  // `folder`/".cookies"; creates the folder (0700) and the file (0600) when missing.
  static std::expected<CookieFile, std::string> open(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return path_; }

  // The cookie lines (comments and blank lines left out; "#HttpOnly_" lines kept).
  std::expected<std::vector<std::string>, std::string> read_lines() const;

  // Replaces the file by a new one (0600) holding `text`, through a rename.
  std::expected<void, std::string> write(std::string_view text) const;

 private:
  explicit CookieFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The file text for `lines` (as libcurl lists its cookies), keeping only the cookies that
// outlive the session: an expiry time after `now` (seconds since the epoch).
std::string persistent_cookie_text(const std::vector<std::string>& lines, std::int64_t now);

}  // namespace shell::http
