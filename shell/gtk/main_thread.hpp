#pragma once
// The hand-off to the GTK main thread: tasks on the runtime answer the page through it.

#include <functional>

namespace shell::gtk {

// Queues `fn` to run on the main thread's loop, from any thread, never inline. An exception that
// escapes `fn` ends the process.
void run_on_main_thread(std::function<void()> fn);

// True on the process's main thread, the only one that owns GTK.
bool on_main_thread();

}  // namespace shell::gtk
