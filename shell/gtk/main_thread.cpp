#include "shell/gtk/main_thread.hpp"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "shell/gtk/callback_guard.hpp"

namespace shell::gtk {
namespace {

gboolean run_once(gpointer data) {
  guard_callback("a main-thread task", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main_thread(std::function<void()> fn) {
  // An idle source rather than g_main_context_invoke: the latter runs inline when called on the
  // main thread, which would re-enter whatever code is answering.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), destroy);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool on_main_thread() { return syscall(SYS_gettid) == getpid(); }

}  // namespace shell::gtk
