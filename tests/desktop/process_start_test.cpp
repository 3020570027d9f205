/*
 * Checks the process-start helpers. In forked children with some standard descriptors closed,
 * prepare_process must leave descriptors 0 to 2 open, put closed ones on /dev/null and ignore
 * SIGPIPE. spawn_thread must give the context thread its name and stack size and report a thread
 * that cannot start. produce_configuration must equal the context built from the embedded assets.
 */
#include "src/process_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "app/embedded_assets_table.hpp"
#include "src/app_context.hpp"
#include "src/launch.hpp"
#include "src/spawn_thread.hpp"

namespace parlimo {
namespace {

// Compares device numbers, which match for any descriptor opened on /dev/null.
bool is_dev_null(int fd) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
         S_ISCHR(a.st_mode);
}

// In a child: close the given descriptors, prepare, and report through the exit code.
int run_child(std::initializer_list<int> closed) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd : closed) close(fd);
    prepare_process();
    int code = 0;
    // Bits 0–2 flag a descriptor left closed. Bits 3–5 flag one reopened on something other than
    // /dev/null. For example, fd 2 left closed gives 4, and fd 1 on the wrong file gives 16. Zero
    // means all checks passed.
    for (int fd = 0; fd <= 2; ++fd) {
      const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      if (fcntl(fd, F_GETFD) == -1)
        code |= 1 << fd;
      else if (was_closed && !is_dev_null(fd))
        code |= 8 << fd;
    }
    // A null new action only reads the current SIGPIPE disposition.
    struct sigaction sa {};
    sigaction(SIGPIPE, nullptr, &sa);
    if (sa.sa_handler != SIG_IGN) code |= 64;
    // _exit skips the exit handlers that the child inherited through fork.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal yields -1, which never equals the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessStart, ReopensClosedStandardDescriptorsOnDevNullAndIgnoresSigpipe) {
  const std::initializer_list<int> cases[] = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) EXPECT_EQ(run_child(closed), 0);
}

TEST(ContextThread, HasItsNameAndEightMebibyteStack) {
  // 8388608 is 8 × 1024 × 1024. A Linux thread name holds at most 15 characters plus the
  // terminator.
  EXPECT_EQ(context_thread_stack_size, 8388608u);
  EXPECT_LE(std::strlen(context_thread_name), 15u);
  EXPECT_NE(std::string(context_thread_name).find("context"), std::string::npos);

  auto facts = spawn_thread(context_thread_name, context_thread_stack_size, [] {
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t stack = 0;
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return std::make_pair(std::string(name), stack);
  });
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->first, context_thread_name);
  EXPECT_EQ(facts->second, context_thread_stack_size);
}

TEST(ContextThread, ProducesTheConfiguration) {
  const auto config = produce_configuration();
  EXPECT_TRUE(config == app_context(embedded_assets));
}

TEST(ContextThread, ReportsAThreadThatCannotStart) {
  // A stack below the system's minimum cannot be set.
  const auto r = spawn_thread("x", 1, [] { return 0; });
  ASSERT_FALSE(r);
  // The failure is reported as the system's error text.
  EXPECT_EQ(r.error(), std::strerror(EINVAL));
}

}  // namespace
}  // namespace parlimo
