// The command-call argument reader and the IPC wire format on arbitrary text. The input is read
// as a JSON argument value (and, when it is no JSON, as a bytes payload) and every key of it is
// asked for; and it is read as an IPC message of the page script. Checked: a string comes back
// exactly when the key holds one, every refusal has the invalid-argument form, a call read from
// a message carries what the message said, and every reply encodes to JSON that reads back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/command_arg.hpp"
#include "shell/core/ipc_message.hpp"
#include "shell/core/percent_decode_lossy.hpp"

namespace {

using shell::Json;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "command_arg_fuzzer: %s: \"%.*s\"\n", what, int(text.size()), text.data());
  std::abort();
}

// The run key of the seeds: {"key": "k", ...} with 64 of them.
const std::string run_key(64, 'k');
constexpr std::string_view command = "plugin:http|fetch";

void check_arg(const shell::CommandArgs& args, std::string_view key, std::string_view input) {
  const auto value = shell::command_arg(args, command, key);
  const Json* object = std::get_if<Json>(&args);
  const bool holds_string = object && object->is_object() && object->contains(key) &&
                            (*object)[std::string(key)].is_string();
  if (value.has_value() != holds_string) fail("a string read where none is, or missed", input);
  if (value) {
    if (*value != (*object)[std::string(key)].get<std::string>()) fail("another string", input);
    return;
  }
  const std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  if (!value.error().starts_with(prefix)) fail("a refusal of another form", input);
}

void check_reply_encoding(const shell::Reply& reply, std::string_view input) {
  const Json envelope = Json::parse(shell::encode_ipc_reply(reply), nullptr, false);
  if (!envelope.is_array() || envelope.size() != 2 || envelope[0] != reply.has_value())
    fail("a reply that does not read back", input);
  if (reply && envelope[1] != *reply) fail("a value changed on the way", input);
  if (!reply && envelope[1] != shell::utf8_lossy(reply.error()))
    fail("an error text changed on the way", input);
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

void check_ipc(std::string_view input) {
  const auto request = shell::read_ipc_request(input, run_key);
  const Json message = Json::parse(input, nullptr, false);
  if (!request) {
    const bool keyed = message.is_object() && message.contains("key") && message["key"] == run_key;
    if (keyed != (request.error() == shell::IpcFault::malformed))
      fail("a keyed message dropped, or an unkeyed one told", input);
    return;
  }
  if (!message.is_object() || message["key"] != run_key || message["cmd"] != request->command)
    fail("a call read from a message without the key or with another command", input);
  if (const auto* raw = std::get_if<shell::RawPayload>(&request->args)) {
    // The same bytes, though the text may have set bits that the last group drops.
    const auto again = shell::read_ipc_request(
        Json{{"key", run_key}, {"cmd", "x"}, {"raw", base64(raw->bytes)}}.dump(), run_key);
    if (!again || std::get<shell::RawPayload>(again->args).bytes != raw->bytes)
      fail("bytes that do not survive base64", input);
    if (message["raw"].get<std::string>().size() != base64(raw->bytes).size())
      fail("base64 of another length", input);
  } else if (std::get<Json>(request->args) != message.value("args", Json::object())) {
    fail("arguments changed on the way", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Json value = Json::parse(input, nullptr, false);
  const shell::CommandArgs args = value.is_discarded()
                                      ? shell::CommandArgs(shell::RawPayload{{data, data + size}})
                                      : shell::CommandArgs(value);
  for (std::string_view key : {"url", "", "options"}) check_arg(args, key, input);
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) check_arg(args, key, input);
  }

  check_ipc(input);
  if (!value.is_discarded()) check_reply_encoding(shell::Reply(value), input);
  check_reply_encoding(std::unexpected(std::string(input)), input);
  return 0;
}
