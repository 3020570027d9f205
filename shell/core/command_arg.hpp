#pragma once
// Reads one argument of a command call the way the shell reports argument errors to the page.

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/command_call.hpp"

namespace shell {

// The string under `key` of the call's argument object. A missing key, a value of another
// type or a raw payload gives the invalid-argument text:
// "invalid args `KEY` for command `COMMAND`: DETAIL".
std::expected<std::string, std::string> command_arg(const CommandArgs& args,
                                                    std::string_view command, std::string_view key);

}  // namespace shell
