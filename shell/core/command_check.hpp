#pragma once
// The shell's check of a page's command call against the permission table, and the refusal
// texts that the call's dispatch composes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/permission_table.hpp"

namespace shell {

// The shell's own command that delivers queued channel messages to the page; it needs no grant.
inline constexpr std::string_view channel_delivery_command = "plugin:__shell|deliver_channel";

struct CommandRequest {
  std::string_view name;  // as the page sent it
  std::string_view window_label;
  std::string_view webview_label;
  bool local_page = false;
  std::string_view page_url;  // tested against remote contexts
};

// To the application's command handler.
struct AppCommandRoute {};

// To an extension: "plugin:EXTENSION|COMMAND[|...]".
struct ExtensionCommandRoute {
  std::string extension;
  std::string command;
};

// "plugin:NAME|CMD": NAME up to the first "|", CMD up to the next "|" or the end.
struct ExtensionCommand {
  std::string_view extension;
  std::string_view command;
};
std::optional<ExtensionCommand> split_extension_command(std::string_view name);

using CommandRoute = std::variant<AppCommandRoute, ExtensionCommandRoute>;

struct AdmittedCommand {
  std::vector<const GrantEntry*> grants;  // point into the table
  CommandRoute route;
};

// Admits the call with the entries that match it, or refuses it with the text for the page.
// Takes the table's lock for the lookups.
std::expected<AdmittedCommand, std::string> check_command(const PermissionTable& table,
                                                          const CommandRequest& request);

// "Command " + name + " not allowed by ACL"
std::string command_not_allowed_message(std::string_view name);
// "Command " + command + " not found": the bare command, for extensions and the app handler.
std::string command_not_found_message(std::string_view command);
// "plugin " + extension + " not found"
std::string plugin_not_found_message(std::string_view extension);

// Where the application's own pages come from.
struct LocalPages {
  std::vector<std::string> origins;  // "app://localhost": same scheme, host and port
  std::vector<std::string> bases;    // URLs under which every address is local
  std::vector<std::string> schemes;  // schemes the application registered
};

bool is_local_page(std::string_view page_url, const LocalPages& local);

}  // namespace shell
