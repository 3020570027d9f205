/*
 * Runs a routine on a named pthread with a chosen stack size, and joins it before returning.
 */
#include "src/spawn_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "src/fatal.hpp"

namespace parlimo {
namespace {

struct Job {
  const char* name;
  std::function<void()> routine;
};

void* run_job(void* data) {
  auto& job = *static_cast<Job*>(data);
  pthread_setname_np(pthread_self(), job.name);
  try {
    job.routine();
  } catch (const std::exception& e) {
    fatal_on_this_thread(e.what());
  } catch (...) {
    fatal_on_this_thread("unknown exception");
  }
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_thread_and_join(const char* name, std::size_t stack_size,
                                                     std::function<void()> routine) {
  // The thread reads the job from this frame, so the join below must come before returning.
  Job job{name, std::move(routine)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::strerror(rc));
  // A size the system rejects skips thread creation and returns the system's error text.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::strerror(rc));
  // A failed join ends the process rather than returning an error, because the thread may still be
  // reading `job`.
  if (int joined = pthread_join(thread, nullptr); joined != 0)
    fatal(std::string("unable to join thread ") + name + ": " + std::strerror(joined));
  return {};
}

}  // namespace parlimo
