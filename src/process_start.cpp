/*
 * Runs before main: fills closed standard descriptors with /dev/null and ignores SIGPIPE.
 */
#include "src/process_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace parlimo {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails with EBADF only for a closed descriptor; any other outcome leaves the
    // descriptor as it is.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    // Nothing can be reported without the standard descriptors.
    if (null_fd < 0) std::abort();
    if (null_fd != fd) {
      if (dup2(null_fd, fd) < 0) std::abort();
      close(null_fd);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace parlimo
