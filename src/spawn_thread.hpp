#pragma once
// A named thread with a stack of a given size, run to its end and joined.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace parlimo {

// Runs `routine` on a new thread named `name` (at most 15 bytes) with `stack_size` bytes of
// stack and waits for it to end. The error is the system's text when the thread cannot start.
// An exception escaping `routine` is a fatal failure of that thread.
std::expected<void, std::string> run_thread_and_join(const char* name, std::size_t stack_size,
                                                     std::function<void()> routine);

template <class Routine>
auto spawn_thread(const char* name, std::size_t stack_size, Routine routine)
    -> std::expected<std::invoke_result_t<Routine>, std::string> {
  std::optional<std::invoke_result_t<Routine>> result;
  auto joined = run_thread_and_join(name, stack_size, [&] { result.emplace(routine()); });
  if (!joined) return std::unexpected(std::move(joined.error()));
  return std::move(*result);
}

}  // namespace parlimo
