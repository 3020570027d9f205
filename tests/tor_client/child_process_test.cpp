/*
 * Tests spawning child processes through a small shell helper. It checks how a child's end is
 * described, why a start fails, and that a child inherits no extra descriptors and no ignored
 * signals. It also checks waits that are bounded in time and that dropping a running child kills
 * and reaps it. The last two tests pipe a child's stdout and stderr into a TorOutput and check
 * that it keeps the lines, including an unterminated last one, up to the last 64.
 */
#include "tor/client/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tor/client/tor_output.hpp"

namespace {

using tor::client::ChildProcess;
using tor::client::describe_wait_status;

std::unique_ptr<ChildProcess> shell(const std::string& script,
                                    tor::client::SpawnOptions options = {}) {
  // Runs the script under /bin/sh -c. A failed spawn records a test failure with its error text
  // and returns nullptr instead of a child.
  auto child = ChildProcess::spawn({"/bin/sh", "-c", script}, options);
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : nullptr;
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
  EXPECT_EQ(describe_wait_status(shell("exit 3")->wait()), "exit status 3");
  // The shell signals itself, so the status is a death by signal, not an exit code; 15 is SIGTERM.
  EXPECT_EQ(describe_wait_status(shell("kill -TERM $$")->wait()), "signal 15");
}

TEST(ChildProcess, ExplainsAProgramThatCannotStart) {
  auto child = ChildProcess::spawn({"/nonexistent/program"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(),
            "cannot start /nonexistent/program: No such file or directory (os error 2)");
}

TEST(ChildProcess, InheritsNoDescriptorBeyondTheStandardOnes) {
  // Opened without close-on-exec, as a careless thread might.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // The shell exits 1 if the parent's descriptor number still names an open file in the child, so
  // status 0 shows the descriptor was closed before the program ran.
  auto child = shell("[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && exit 1; exit 0");
  EXPECT_EQ(child->wait(), 0);
  ::close(leaked);
}

TEST(ChildProcess, RestoresDefaultSignalHandling) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // An ignored disposition survives exec, so without a reset the shell would outlive its own kill
  // and exit 0; "signal 13" (SIGPIPE) shows spawn restored the default.
  auto child = shell("kill -PIPE $$; exit 0");
  const int status = child->wait();
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(describe_wait_status(status), "signal 13");
}

TEST(ChildProcess, WaitsOnlyAsLongAsAsked) {
  auto child = shell("sleep 30");
  EXPECT_FALSE(child->try_wait());
  EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(50)));
  // stop sends SIGTERM and waits at most the given time; the child is reaped by then, so try_wait
  // afterwards reports it ended.
  EXPECT_EQ(describe_wait_status(child->stop(std::chrono::seconds(5))), "signal 15");
  EXPECT_TRUE(child->try_wait());
}

TEST(ChildProcess, KillsAndReapsARunningChildWhenDropped) {
  auto child = shell("sleep 30");
  const pid_t pid = child->pid();
  child.reset();
  // Reaped: the pid is no longer ours to wait for.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(TorOutput, KeepsWhatTheChildPrintsOnBothStreams) {
  auto output = tor::client::TorOutput::open();
  ASSERT_TRUE(output) << output.error();
  {
    auto write_end = (*output)->take_write_end();
    tor::client::SpawnOptions options;
    options.stdout_fd = options.stderr_fd = write_end.get();
    auto child = shell("echo first; echo second >&2; printf 'no newline'", options);
    // The parent's copy of the write end is closed right after spawn, so the child holds the only
    // writer and the reader sees end of file once it exits.
    write_end.reset();
    EXPECT_EQ(child->wait(), 0);
  }
  EXPECT_EQ((*output)->lines_after_exit(),
            (std::vector<std::string>{"first", "second", "no newline"}));
}

TEST(TorOutput, KeepsOnlyTheLastLines) {
  auto output = tor::client::TorOutput::open();
  ASSERT_TRUE(output) << output.error();
  {
    auto write_end = (*output)->take_write_end();
    tor::client::SpawnOptions options;
    options.stdout_fd = write_end.get();
    auto child = shell("i=0; while [ $i -lt 1000 ]; do echo line $i; i=$((i+1)); done", options);
    write_end.reset();
    child->wait();
  }
  // 1000 lines go in and 64 are kept, so the oldest kept line is number 1000 − 64 = 936.
  auto lines = (*output)->lines_after_exit();
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines.back(), "line 999");
  EXPECT_EQ(lines.front(), "line 936");
}

}  // namespace
