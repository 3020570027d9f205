#pragma once
// Calls the tor_start task the way the command handler does, on a runtime of the test's own
// and with a context the test chooses (its own port cell and bootstrap).

#include <asio/any_io_executor.hpp>

#include "shell/core/command_call.hpp"
#include "tests/support/extension_call.hpp"
#include "tor/tor_start.hpp"

namespace test_support {

// Spawns one call of tor_start with `args` on `executor`; the answer, once it comes. An
// exception out of the task ends the process: no task may let one escape.
PendingReply start_tor_start(const asio::any_io_executor& executor, shell::CommandArgs args,
                             tor::TorStartContext context);

}  // namespace test_support
