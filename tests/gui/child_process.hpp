#pragma once
// A program the window tests start: its own environment, output in files, and a kill timeout so
// that no test can hang on it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gui_test {

struct ExitStatus {
  std::optional<int> code;    // exited normally
  std::optional<int> signal;  // killed by a signal
};

struct ChildOptions {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // the whole environment
  std::filesystem::path output_dir;        // stdout.txt and stderr.txt go here
  bool close_standard_fds = false;         // start with 0, 1 and 2 closed
};

class ChildProcess {
 public:
  explicit ChildProcess(ChildOptions options);
  // Kills the process if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the end; after `timeout` the process is killed and nullopt returned.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  void kill_now();

  std::string stdout_text() const;
  std::string stderr_text() const;
  // Polls stdout until it holds `needle`; false when the process ended or time ran out first.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout);

 private:
  ChildOptions options_;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// HOME and the XDG folders in a fresh temp dir, removed at the end; DISPLAY and the session bus
// taken from the test's environment.
class ScratchHome {
 public:
  ScratchHome();
  ~ScratchHome();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / "home/.local/share"; }
  std::map<std::string, std::string> env(bool with_display = true) const;

 private:
  std::filesystem::path root_;
};

}  // namespace gui_test
