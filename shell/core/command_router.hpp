#pragma once
// Where a command call of the page goes: through the command gate, then to the application's
// handler (plain names) or to an extension ("plugin:NAME|CMD"). Runs on the main thread; every
// refusal is answered through the call's responder.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/core/command_check.hpp"
#include "shell/core/extension.hpp"
#include "shell/core/permission_table.hpp"

namespace shell {

// Who is calling.
struct CommandOrigin {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;
  bool is_local = false;  // the page is one of the application's own
};

// The grant entries kept for an admitted call, or the refusal text the page receives.
using GateVerdict = std::expected<std::vector<const GrantEntry*>, std::string>;

// The permission check: decides for every call before it is routed. `command` is the full name
// as the page sent it.
using CommandGate = std::function<GateVerdict(std::string_view command, const CommandOrigin& origin,
                                              const PermissionTable& table)>;

// The shell's permission check over the application's table: the kept grant entries, or the
// refusal text for the page.
GateVerdict default_command_gate(std::string_view command, const CommandOrigin& origin,
                                 const PermissionTable& table);

class CommandRouter {
 public:
  CommandRouter(CommandGate gate, CommandHandler handler,
                std::vector<std::unique_ptr<Extension>> extensions, const PermissionTable& table);

  // The call's labels and page URL say who calls; `is_local` classes its page.
  void dispatch(CommandCall call, bool is_local) const;

  Extension* find_extension(std::string_view name) const;

 private:
  CommandGate gate_;
  CommandHandler handler_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  const PermissionTable& table_;
};

}  // namespace shell
