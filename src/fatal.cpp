/*
 * Writes a fatal message to standard error after flushing standard output, then aborts. The
 * per-thread variant prefixes the calling thread's name.
 */
#include "src/fatal.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace parlimo {

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

void fatal_on_this_thread(std::string_view message) {
  // Sixteen bytes hold the 15 characters Linux allows in a thread name plus the terminator.
  char name[16] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  fatal("thread '" + std::string(name) + "' failed: " + std::string(message));
}

}  // namespace parlimo
