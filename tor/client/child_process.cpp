/*
 * Starts a child with posix_spawn and keeps it until it is reaped. SpawnSetup builds the file
 * actions and attributes: each standard stream is a given descriptor or /dev/null, every
 * descriptor from 3 up is closed, and signal masks and dispositions are reset. ChildProcess holds
 * the pid, a pidfd and the cached wait status behind a mutex. try_wait, wait_for and wait all go
 * through reap, so waitpid's result is stored once and reused. Dropping the object kills and reaps
 * a child that still runs.
 */
#include "tor/client/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "tor/client/os_error.hpp"

// Passed to posix_spawn so that the child gets this process's environment.
extern char** environ;  // NOLINT: POSIX declares it nowhere

namespace tor::client {
namespace {

// Stored when waitpid fails, so that later calls return it instead of waiting again.
constexpr int kUnknownStatus = -1;

// Owns the spawn file actions and attributes for one spawn; prepare must succeed before run.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or an error number.
  int prepare(const SpawnOptions& options) {
    // Each step runs only while rc is still 0, so the first error number is returned and the steps
    // after it are skipped.
    int rc = 0;
    rc = rc ? rc : standard_stream(0, options.stdin_fd, O_RDONLY);
    rc = rc ? rc : standard_stream(1, options.stdout_fd, O_WRONLY);
    rc = rc ? rc : standard_stream(2, options.stderr_fd, O_WRONLY);
    // Whatever other threads opened without close-on-exec must not leak into the child: a
    // leaked control connection would keep a tor alive after we closed our end.
    rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    // `none` becomes the child's signal mask; `all` resets every signal to its default action.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    rc = rc ? rc : posix_spawnattr_setsigmask(&attr_, &none);
    // Ignored signals (SIGPIPE in the program) would otherwise stay ignored across exec.
    rc = rc ? rc : posix_spawnattr_setsigdefault(&attr_, &all);
    // Without these flags posix_spawn ignores the mask and default sets given above.
    rc = rc ? rc : posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return rc;
  }

  // The char pointers point into `argv`'s strings, which outlive the spawn call; the list ends
  // with the null pointer that exec needs.
  int run(pid_t& pid, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // "./tor" is used as a path as it stands, while "tor" is searched for in PATH.
    const bool has_slash = argv[0].find('/') != std::string::npos;
    return has_slash ? posix_spawn(&pid, args[0], &actions_, &attr_, args.data(), environ)
                     : posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), environ);
  }

 private:
  // A negative fd opens /dev/null on `target` with `null_flags`; any other fd is duplicated onto
  // `target`.
  int standard_stream(int target, int fd, int null_flags) {
    return fd < 0 ? posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", null_flags, 0)
                  : posix_spawn_file_actions_adddup2(&actions_, fd, target);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::spawn(
    const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return std::unexpected("cannot start a process without a program name");
  SpawnSetup setup;
  if (int rc = setup.prepare(options); rc != 0)
    return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(rc));
  pid_t pid = -1;
  if (int rc = setup.run(pid, argv); rc != 0)
    return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(rc));
  // The child is ours and unreaped, so its pid cannot be reused before pidfd_open.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(pidfd)));
}

// If the child has not ended yet, SIGKILL and a blocking wait make sure no zombie is left behind.
ChildProcess::~ChildProcess() {
  if (!try_wait()) {
    signal(SIGKILL);
    wait();
  }
}

// The mutex serialises waitpid with signal. With WNOHANG and a running child, waitpid returns 0
// and status_ stays empty, which gives nullopt. Any other waitpid failure also records
// kUnknownStatus.
std::optional<int> ChildProcess::reap(bool block) {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == pid_) {
    status_ = status;
  } else if (rc < 0) {
    // ECHILD: someone else reaped it (SIGCHLD ignored, or a foreign waitpid(-1)).
    status_ = kUnknownStatus;
  }
  return status_;
}

std::optional<int> ChildProcess::try_wait() { return reap(false); }

// Each round waits for the pidfd to become readable (the child ended) or sleeps for at most 10 ms,
// then checks again. After the time is up it runs one last round with a zero wait; a timeout of 0
// polls once and returns nullopt.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (auto status = try_wait()) return status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
    if (auto status = try_wait()) return status;
    if (left.count() == 0) return std::nullopt;
  }
}

// A blocking reap always records a status, so the optional holds a value here.
int ChildProcess::wait() { return *reap(true); }

// After the child is reaped its pid may belong to another process, so no signal is sent then.
void ChildProcess::signal(int sig) {
  std::lock_guard lock(mutex_);
  if (!status_) ::kill(pid_, sig);
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  signal(SIGTERM);
  if (auto status = wait_for(grace)) return *status;
  signal(SIGKILL);
  return wait();
}

// A child that called exit(3) gives "exit status 3"; one killed by SIGKILL gives "signal 9".
std::string describe_wait_status(int status) {
  if (status == kUnknownStatus) return "an unknown status";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace tor::client
