/*
 * Fetches one required string argument from a command's arguments, by key. A bytes payload,
 * arguments that are not an object, a missing key, and a value that is not a string each return an
 * error instead. Every error text comes from invalid_args, with a detail saying which of these
 * failed. value_kind names the mismatched kind, so the message shows what was found as well as
 * what was wanted.
 */
#include "shell/core/command_arg.hpp"

namespace shell {
namespace {

// Gives "invalid args `name` for command `greet`: " followed by the detail.
std::string invalid_args(std::string_view command, std::string_view key, std::string detail) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return text;
}

// How the kind of a value is named in a type mismatch. Numbers are shown as JSON writes them.
std::string value_kind(const Json& value) {
  // Strings break out of the switch and reach the final return; discarded values are named as
  // null.
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::string:
      break;
  }
  return "string";
}

}  // namespace

std::expected<std::string, std::string> command_arg(const CommandArgs& args,
                                                    std::string_view command,
                                                    std::string_view key) {
  // A bytes payload has no keys at all, so it fails before any lookup.
  if (std::holds_alternative<RawPayload>(args)) {
    std::string detail = "command ";
    detail.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return std::unexpected(invalid_args(command, key, std::move(detail)));
  }
  const Json& object = std::get<Json>(args);
  // find is called only on objects; an array or null argument is treated like a missing key.
  const auto found = object.is_object() ? object.find(key) : object.end();
  if (!object.is_object() || found == object.end()) {
    std::string detail = "command ";
    detail.append(command).append(" missing required key ").append(key);
    return std::unexpected(invalid_args(command, key, std::move(detail)));
  }
  // A value of 5 gives "invalid type: integer `5`, expected a string".
  if (!found->is_string()) {
    return std::unexpected(
        invalid_args(command, key, "invalid type: " + value_kind(*found) + ", expected a string"));
  }
  return found->get<std::string>();
}

}  // namespace shell
