/*
 * Parses one message from the page script into a command request, and encodes the reply that goes
 * back to it. read_ipc_request checks the run key before anything else, so any text without the
 * right key is reported as missing_key, however else it is wrong. Only then are the command name
 * and the arguments checked, and a "raw" base64 payload takes precedence over "args".
 */
#include "shell/core/ipc_message.hpp"

#include <cstdint>
#include <optional>

#include "shell/core/invoke_key.hpp"

namespace shell {
namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet with "=" padding, as the page's btoa writes it.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // The length must be a multiple of four. Empty text decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (text.ends_with("=="))
    pad = 2;
  else if (text.ends_with('='))
    pad = 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  // Padding characters are left out of the loop and their group is flushed afterwards. Example:
  // eight characters ending in one "=" give three bytes from the first group and two from the
  // last.
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const int v = base64_value(text[i]);
    // Any character outside the alphabet is rejected, including an "=" before the end.
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
    }
  }
  if (pad == 1) {
    acc <<= 6;
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    out.push_back(static_cast<std::uint8_t>(acc >> 8));
  } else if (pad == 2) {
    acc <<= 12;
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
  }
  return out;
}

}  // namespace

std::expected<IpcRequest, IpcFault> read_ipc_request(std::string_view text, std::string_view key) {
  // Without exceptions, bad JSON yields a discarded value, which is not an object, so unparsable
  // text also counts as missing_key.
  const Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::unexpected(IpcFault::missing_key);
  const auto k = message.find("key");
  if (k == message.end() || !k->is_string() ||
      !invoke_key_matches(key, k->get_ref<const std::string&>()))
    return std::unexpected(IpcFault::missing_key);

  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::unexpected(IpcFault::malformed);
  // args stays an empty object when the message has neither "raw" nor "args".
  IpcRequest request{cmd->get<std::string>(), Json::object()};

  const auto raw = message.find("raw");
  if (raw != message.end()) {
    if (!raw->is_string()) return std::unexpected(IpcFault::malformed);
    auto bytes = decode_base64(raw->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(IpcFault::malformed);
    request.args = RawPayload{std::move(*bytes)};
    return request;
  }
  const auto args = message.find("args");
  // Any JSON value is taken as args, not only objects.
  if (args != message.end()) request.args = *args;
  return request;
}

std::string encode_ipc_reply(const Reply& reply) {
  const Json envelope = reply ? Json::array({true, *reply}) : Json::array({false, reply.error()});
  // Compact output; the replace handler substitutes invalid UTF-8 instead of throwing.
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace shell
