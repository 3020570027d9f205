/*
 * Guards a tor data directory and picks a place for tor's sockets. DirectoryLock takes an
 * exclusive non-blocking flock on a lock file in the state directory. A process-wide multiset
 * records the directories whose lock holder is letting go, so a later take in this process can
 * tell a lock that will soon be free from one held elsewhere. SocketDirectory uses the state
 * directory when socket paths fit there; otherwise it creates a private temporary directory, which
 * it owns and removes.
 */
#include "tor/client/client_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "tor/client/os_error.hpp"
#include "tor/client/torrc.hpp"

namespace tor::client {
namespace {

// A multiset, so two marked locks on the same directory each count once. Keys are lexically
// normalised, so "a/./b" and "a/b" match.
std::mutex releasing_mutex;
std::multiset<std::string>& releasing_dirs() {
  static std::multiset<std::string> dirs;
  return dirs;
}

std::string lock_key(const std::filesystem::path& state_dir) {
  return state_dir.lexically_normal().native();
}

}  // namespace

std::expected<DirectoryLock, std::string> DirectoryLock::take(
    const std::filesystem::path& state_dir) {
  const auto path = state_dir / "parlimo.lock";
  // O_NOFOLLOW makes the open fail when the lock file's name is a symbolic link.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected("cannot open " + path.native() + ": " + os_error_text(errno));
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // flock belongs to an open file description, so a second take inside this same process also
  // fails here.
  if (rc != 0 && errno == EWOULDBLOCK)
    return std::unexpected("tor: the data directory " + state_dir.native() +
                           " is in use by another Parlimo");
  if (rc != 0) return std::unexpected("cannot lock " + path.native() + ": " + os_error_text(errno));
  return DirectoryLock(state_dir, std::move(fd));
}

bool DirectoryLock::releasing(const std::filesystem::path& state_dir) {
  std::lock_guard lock(releasing_mutex);
  return releasing_dirs().contains(lock_key(state_dir));
}

// Already marked, or empty of a descriptor: nothing is added, so the destructor removes exactly
// one entry for each insert.
void DirectoryLock::mark_releasing() {
  std::lock_guard lock(releasing_mutex);
  if (marked_ || !fd_) return;
  releasing_dirs().insert(lock_key(state_dir_));
  marked_ = true;
}

DirectoryLock::~DirectoryLock() {
  // The flock is released before the mark is removed. A waiter that sees releasing() turn false
  // then finds the lock free.
  fd_.reset();
  std::lock_guard lock(releasing_mutex);
  if (marked_) releasing_dirs().erase(releasing_dirs().find(lock_key(state_dir_)));
}

// The state directory is used unowned when its socket paths fit. Otherwise XDG_RUNTIME_DIR (only
// if absolute) is tried, then /tmp. The error returned is that of the last failed mkdtemp, or the
// default text if no candidate fit.
std::expected<SocketDirectory, std::string> SocketDirectory::for_state(
    const std::filesystem::path& state_dir) {
  if (sockets_fit(state_dir)) return SocketDirectory(state_dir, false);
  std::vector<std::filesystem::path> parents;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    parents.emplace_back(runtime);
  parents.emplace_back("/tmp");
  std::string last_error = "no directory for tor's sockets";
  for (const auto& parent : parents) {
    // mkdtemp replaces the XXXXXX in `name` in place, so afterwards `name` holds the created path.
    std::string name = (parent / "parlimo-tor.XXXXXX").native();
    if (!sockets_fit(name)) continue;
    // mkdtemp makes it 0700 under a name no one else can have taken.
    if (::mkdtemp(name.data())) return SocketDirectory(name, true);
    last_error = "cannot create a directory in " + parent.native() + ": " + os_error_text(errno);
  }
  return std::unexpected(last_error);
}

// Only a directory this object created is removed, recursively; errors are ignored.
SocketDirectory::~SocketDirectory() {
  if (!owned_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tor::client
