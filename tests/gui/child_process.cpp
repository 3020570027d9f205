/*
 * Runs a program as a child process for GUI tests and tracks its exit. The constructor forks and
 * execs it in a process group of its own, with stdin from /dev/null and stdout and stderr appended
 * to two files in the output directory, or with all three closed. running reaps without blocking
 * and caches the decoded status, which wait, kill_now and the destructor consult, so the child is
 * reaped at most once. ScratchHome makes a throwaway home tree and an environment pointing a child
 * at it.
 */
#include "tests/gui/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace gui_test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sets only the field that matches how the child ended: an exit code for a normal exit, a signal
// number for death by signal.
ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions options) : options_(std::move(options)) {
  // Every argv and envp array is built before fork, because the child may only make
  // async-signal-safe calls and so cannot allocate.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : options_.env) env_text.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : options_.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = (options_.output_dir / "stdout.txt").string();
  const std::string err = (options_.output_dir / "stderr.txt").string();

  // Created here, before the child runs, so that no one reads a file left from an earlier run.
  if (!options_.close_standard_fds)
    for (const auto& file : {out, err}) std::ofstream(file, std::ios::trunc);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    setpgid(0, 0);
    if (options_.close_standard_fds) {
      close(0);
      close(1);
      close(2);
    } else {
      // These open with O_APPEND onto the files the parent just truncated; if any open fails, the
      // child exits with 127, the same code as a failed execve.
      const int o = open(out.c_str(), O_WRONLY | O_APPEND);
      const int e = open(err.c_str(), O_WRONLY | O_APPEND);
      const int n = open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || n < 0) _exit(127);
      dup2(n, 0);
      dup2(o, 1);
      dup2(e, 2);
    }
    // execve does not search PATH, so argv[0] must be a path to the program.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (!status_) kill_now();
}

bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  // Once reaped, status_ is set and later calls return before waitpid, so a pid reused by another
  // process is never waited on.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = decode(status);
    return false;
  }
  return true;
}

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 20 ms; on timeout the child is killed and reaped and nullopt is returned, although
  // status_ then holds the status from the kill.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_now();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void ChildProcess::kill_now() {
  if (status_ || pid_ <= 0) return;
  // The whole group: the program's web processes and helpers go with it.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // Blocks until the child is reaped, so its status is recorded and no zombie remains.
  waitpid(pid_, &status, 0);
  status_ = decode(status);
}

// A file that was never created, as when the standard descriptors are closed, reads as an empty
// string.
std::string ChildProcess::stdout_text() const {
  return read_file(options_.output_dir / "stdout.txt");
}
std::string ChildProcess::stderr_text() const {
  return read_file(options_.output_dir / "stderr.txt");
}

bool ChildProcess::wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Output is checked before liveness, so text written just before the child exits is still
    // found.
    if (stdout_text().find(needle) != std::string::npos) return true;
    if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ScratchHome::ScratchHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gui-test.XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, which is why the string's own buffer is passed.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* dir : {"home/.local/share", "home/.cache", "home/.config", "runtime"})
    std::filesystem::create_directories(root_ / dir);
  // Access is limited to the owner, as the XDG runtime directory requires.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
}

ScratchHome::~ScratchHome() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::map<std::string, std::string> ScratchHome::env(bool with_display) const {
  std::map<std::string, std::string> env{
      {"HOME", (root_ / "home").string()},
      {"XDG_DATA_HOME", (root_ / "home/.local/share").string()},
      {"XDG_CACHE_HOME", (root_ / "home/.cache").string()},
      {"XDG_CONFIG_HOME", (root_ / "home/.config").string()},
      {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
      {"PATH", "/usr/bin:/bin"},
      {"NO_AT_BRIDGE", "1"},
  };
  // Without a session bus of the test's own, nothing may autolaunch one that outlives it.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The parent's bus address is passed on only when it is set and non-empty; otherwise the child
  // gets the disabled: address.
  env["DBUS_SESSION_BUS_ADDRESS"] = bus && *bus ? bus : "disabled:";
  const char* display = std::getenv("DISPLAY");
  // DISPLAY is copied only when it is requested and present in the parent, and PATH is fixed, so
  // the parent's PATH does not reach the child.
  if (with_display && display) env["DISPLAY"] = display;
  return env;
}

}  // namespace gui_test
