// The real program in a real window under Xvfb.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/gui/child_process.hpp"
#include "tests/gui/x11_window.hpp"

namespace gui_test {
namespace {

using namespace std::chrono_literals;

// Passing with_display false to the scratch home's env is how the start-without-display test is
// set up.
ChildOptions parlimo(const ScratchHome& home, bool with_display = true) {
  return {.argv = {PARLIMO_PROGRAM},
          .env = home.env(with_display),
          .output_dir = home.root(),
          .close_standard_fds = false};
}

// The application's own folder under the scratch home's data folder; nothing else in the test run
// writes there.
std::filesystem::path app_data(const ScratchHome& home) {
  return home.data_home() / "com.veyrac.parlimo";
}

TEST(ParlimoWindow, OpensAsConfiguredAndClosingEndsTheProcess) {
  ScratchHome home;
  ChildProcess program(parlimo(home));
  const auto window = wait_for_window(program.pid(), 30s);
  ASSERT_TRUE(window) << program.stderr_text();

  EXPECT_EQ(window->title, "Parlimo");
  EXPECT_EQ(window->width, 1000);
  EXPECT_EQ(window->height, 720);
  // The pair holds width then height, here 380 by 560.
  ASSERT_TRUE(window->min_size);
  EXPECT_EQ(window->min_size->first, 380);
  EXPECT_EQ(window->min_size->second, 560);
  EXPECT_FALSE(window->max_size) << "no maximum size";
  // The webview keeps its website data in the application's data directory.
  EXPECT_TRUE(std::filesystem::is_directory(app_data(home)));

  // Closing the only window must end the process within 20 seconds with status 0 and without the
  // program's error line.
  ASSERT_TRUE(request_close(window->id));
  const auto status = program.wait(20s);
  ASSERT_TRUE(status) << "still running after the window was closed";
  EXPECT_EQ(status->code, 0) << program.stderr_text();
  EXPECT_EQ(program.stderr_text().find("error while running Parlimo"), std::string::npos);
}

TEST(ParlimoWindow, WithoutDisplayStopsWithTheShellsMessageAndStartsNoTor) {
  ScratchHome home;
  ChildProcess program(parlimo(home, /*with_display=*/false));
  const auto status = program.wait(30s);
  ASSERT_TRUE(status) << "still running without a display";
  // A signal or any non-zero exit code passes; value_or(0) makes an end with neither fail.
  EXPECT_TRUE(status->signal || status->code.value_or(0) != 0);
  const std::string err = program.stderr_text();
  EXPECT_NE(err.find("shell: cannot initialise GTK"), std::string::npos) << err;
  EXPECT_EQ(err.find("error while running Parlimo"), std::string::npos) << err;
  // The "tor" folder under the data folder must not exist, so this program start stopped before
  // creating it.
  EXPECT_FALSE(std::filesystem::exists(app_data(home) / "tor"));
}

// Returns 0 when the file cannot be read or has no such line, which makes the caller's check fail.
unsigned long long ignored_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigIgn:")) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

TEST(ParlimoWindow, ClosedStandardDescriptorsAreReopenedAndSigpipeIgnored) {
  ScratchHome home;
  auto options = parlimo(home);
  options.close_standard_fds = true;
  ChildProcess program(options);
  const auto window = wait_for_window(program.pid(), 30s);
  ASSERT_TRUE(window);

  for (int fd = 0; fd <= 2; ++fd) {
    const auto link = "/proc/" + std::to_string(program.pid()) + "/fd/" + std::to_string(fd);
    std::error_code ec;
    // The error_code form returns an empty path for a missing descriptor instead of throwing, so
    // that case fails the comparison.
    EXPECT_EQ(std::filesystem::read_symlink(link, ec), "/dev/null") << "fd " << fd;
  }
  // Bit n-1 of the mask stands for signal n; SIGPIPE is signal 13 on Linux, so bit 12.
  EXPECT_NE(ignored_signals(program.pid()) & (1ull << (SIGPIPE - 1)), 0u);

  ASSERT_TRUE(request_close(window->id));
  const auto status = program.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace gui_test
