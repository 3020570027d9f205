#pragma once
// The page's own commands: only "tor_start".

#include "shell/core/command_call.hpp"

namespace parlimo {

// Takes a call named exactly "tor_start" over into a detached task and returns true; declines
// every other name with false, leaving the call untouched.
bool command_handler(shell::CommandCall& call);

}  // namespace parlimo
