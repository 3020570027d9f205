#pragma once
// Fatal failures of the native side: the message goes to standard error, the process aborts.

#include <string_view>

namespace parlimo {

[[noreturn]] void fatal(std::string_view message);

// The same, with the message naming the thread it happened on.
[[noreturn]] void fatal_on_this_thread(std::string_view message);

}  // namespace parlimo
