#pragma once
// The wire format between the shell's page script and the shell. The script posts one JSON text
// per call: {"key": run key, "cmd": name, "args": value} or, for a bytes payload,
// {"key": ..., "cmd": ..., "raw": base64}. The shell answers with [true, value] or
// [false, error text].

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/command_call.hpp"

namespace shell {

struct IpcRequest {
  std::string command;
  CommandArgs args;
};

enum class IpcFault {
  missing_key,  // not a text of the page script with this run's key: drop without an answer
  malformed,    // carries the key but not a well-formed call
};

std::expected<IpcRequest, IpcFault> read_ipc_request(std::string_view text, std::string_view key);

// Invalid UTF-8 in strings is replaced, so any reply can be encoded.
std::string encode_ipc_reply(const Reply& reply);

}  // namespace shell
