/*
 * Keeps the cookies in one Netscape-format file inside a given folder. open creates the folder
 * chain and the file. read_lines returns the lines that are not comments. write replaces the file
 * through a temporary file, fsync and rename. persistent_cookie_text builds the file text from
 * cookie lines and leaves out those already expired at the given time.
 */
#include "shell/extensions/http/cookie_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <utility>

namespace shell::http {
namespace {

constexpr std::string_view kHeader = "# Netscape HTTP Cookie File\n";

// Reads errno when it is called, so it must run before anything else can change errno.
std::string system_error(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Owns a descriptor and closes it on destruction. release hands the descriptor back so the caller
// can close it and check the result.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // An interrupted write is retried. A write that returns zero counts as failure, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Field 5 of a Netscape cookie line: the expiry time, 0 for a session cookie.
std::int64_t expiry_of(std::string_view line) {
  // Skips the first four tab-separated fields. Example: "h\tTRUE\t/\tFALSE\t1234\tn\tv" gives
  // 1234. With fewer than four tabs the result is 0, and text that is not a number also gives 0,
  // since from_chars then leaves expiry unchanged.
  for (int field = 0; field < 4; ++field) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return 0;
    line.remove_prefix(tab + 1);
  }
  std::int64_t expiry = 0;
  std::from_chars(line.data(), line.data() + line.size(), expiry);
  return expiry;
}

}  // namespace

std::expected<CookieFile, std::string> CookieFile::open(const std::filesystem::path& folder) {
  // Folder by folder, so that a failure names its own folder and reason, not the next
  // step's "No such file or directory".
  std::filesystem::path current;
  // Only the parent folders get 0777, subject to the umask; the last folder gets 0700.
  for (const auto& part : folder.parent_path()) {
    current /= part;
    if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(system_error("unable to create the folder", current));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(system_error("unable to create the folder", folder));
  auto path = folder / ".cookies";
  // The file is opened only to create it when missing, without truncation. Fd closes it again at
  // the end of this scope.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(system_error("unable to open", path));
  return CookieFile(std::move(path));
}

std::expected<std::vector<std::string>, std::string> CookieFile::read_lines() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return std::unexpected(system_error("unable to read", path_));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines that start with "#HttpOnly_" are cookies, not comments.
    if (line.empty() || (line.front() == '#' && !line.starts_with("#HttpOnly_"))) continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::expected<void, std::string> CookieFile::write(std::string_view text) const {
  // mkostemp replaces the six X's in place with a unique suffix. The temporary file therefore sits
  // in the same folder as the target, so the rename stays within one file system.
  std::string temp = path_.string() + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) return std::unexpected(system_error("unable to create a file beside", path_));
  const bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
  const bool closed = ::close(fd.release()) == 0;
  // On any failure the temporary file is removed and the existing file is left untouched.
  if (!written || !closed || ::rename(temp.c_str(), path_.c_str()) != 0) {
    auto error = system_error("unable to write", path_);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

std::string persistent_cookie_text(const std::vector<std::string>& lines, std::int64_t now) {
  std::string text(kHeader);
  for (const auto& line : lines) {
    // A line containing a newline would split into several file lines, so it is skipped. Session
    // cookies have expiry 0, so they are dropped for any positive `now`.
    if (line.find('\n') != std::string::npos || expiry_of(line) <= now) continue;
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace shell::http
