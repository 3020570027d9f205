#pragma once
// The application's run routine.

#include <cstddef>

#include "shell/core/app_config.hpp"

namespace parlimo {

// `context_thread`: a short-lived thread that only makes the configuration.
inline constexpr const char* context_thread_name = "gen-app-context";
inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;

// The configuration record, made by app_context on `context_thread`, which has ended when this
// returns. A thread that cannot be started is a fatal failure.
shell::AppConfig produce_configuration();

// Builds and runs the application; ends the process when the window closes, or stops it when
// the application cannot be built.
[[noreturn]] void launch();

}  // namespace parlimo
