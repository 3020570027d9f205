#pragma once
// What a client holds in the file system besides tor's own files: the lock that makes a data
// directory one client's, and the directory of tor's unix sockets.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "tor/client/unique_fd.hpp"

namespace tor::client {

// An exclusive flock on "parlimo.lock" in the state directory, held until dropped. A second
// holder, in this process or another, is refused at once.
class DirectoryLock {
 public:
  // The text when another client holds it: "tor: the data directory DIR is in use by another
  // Parlimo". A client of this process that is still letting go of it (its tor is on its way
  // out) is waited for instead, via `releasing`.
  static std::expected<DirectoryLock, std::string> take(const std::filesystem::path& state_dir);
  // Whether a client of this process has let go of the lock on `state_dir` and releases it
  // once its tor has gone.
  static bool releasing(const std::filesystem::path& state_dir);

  DirectoryLock(DirectoryLock&& other) noexcept
      : state_dir_(std::move(other.state_dir_)),
        fd_(std::move(other.fd_)),
        marked_(std::exchange(other.marked_, false)) {}
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  ~DirectoryLock();
  // From now on `releasing` answers true for this directory, until the lock is dropped.
  void mark_releasing();

 private:
  DirectoryLock(std::filesystem::path state_dir, UniqueFd fd)
      : state_dir_(std::move(state_dir)), fd_(std::move(fd)) {}
  std::filesystem::path state_dir_;
  UniqueFd fd_;
  bool marked_ = false;
};

// Where tor's sockets go: the state directory when their paths fit a unix socket address,
// else a short directory of our own (0700, under $XDG_RUNTIME_DIR or /tmp), removed when
// dropped.
class SocketDirectory {
 public:
  static std::expected<SocketDirectory, std::string> for_state(
      const std::filesystem::path& state_dir);
  SocketDirectory(SocketDirectory&& other) noexcept
      : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}
  SocketDirectory& operator=(SocketDirectory&&) = delete;
  ~SocketDirectory();

  const std::filesystem::path& path() const { return path_; }
  bool owned() const { return owned_; }

 private:
  SocketDirectory(std::filesystem::path path, bool owned) : path_(std::move(path)), owned_(owned) {}
  std::filesystem::path path_;
  bool owned_;
};

// Both, released together: the sockets' directory first, then the lock.
struct ClientFiles {
  DirectoryLock lock;
  SocketDirectory sockets;
};

}  // namespace tor::client
