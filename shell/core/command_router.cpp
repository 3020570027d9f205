/*
 * Routes each command call of the page. The gate decides first, and an admitted call receives its
 * kept grant entries. Plain names then go to the application handler, and "plugin:NAME|CMD" names
 * go to the extension registered under NAME. Every refusal, whether from the gate, a declining
 * handler or an unknown extension, rejects through the call's responder.
 */
#include "shell/core/command_router.hpp"

namespace shell {

// Adapts check_command to the gate signature; the route it computes is dropped because dispatch
// splits the name again.
GateVerdict default_command_gate(std::string_view command, const CommandOrigin& origin,
                                 const PermissionTable& table) {
  auto admitted = check_command(table, CommandRequest{.name = command,
                                                      .window_label = origin.window_label,
                                                      .webview_label = origin.webview_label,
                                                      .local_page = origin.is_local,
                                                      .page_url = origin.page_url});
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  return std::move(admitted->grants);
}

// An empty gate falls back to default_command_gate, so gate_ is always callable; the table is held
// by reference and must outlive the router.
CommandRouter::CommandRouter(CommandGate gate, CommandHandler handler,
                             std::vector<std::unique_ptr<Extension>> extensions,
                             const PermissionTable& table)
    : gate_(gate ? std::move(gate) : CommandGate(default_command_gate)),
      handler_(std::move(handler)),
      extensions_(std::move(extensions)),
      table_(table) {}

// Linear scan in registration order, so with duplicate names the first extension registered wins.
Extension* CommandRouter::find_extension(std::string_view name) const {
  for (const auto& e : extensions_)
    if (e->name() == name) return e.get();
  return nullptr;
}

void CommandRouter::dispatch(CommandCall call, bool is_local) const {
  const CommandOrigin origin{call.window_label, call.webview_label, call.page_url, is_local};
  auto verdict = gate_(call.name, origin, table_);
  if (!verdict) {
    call.responder.reject(std::move(verdict.error()));
    return;
  }
  call.grants = std::move(*verdict);

  const auto target = split_extension_command(call.name);
  if (!target) {
    // The handler may move the call away even when it declines; keep what the refusal needs.
    const Responder responder = call.responder;
    std::string name = call.name;
    // A missing handler is treated the same as one that declines.
    if (!handler_ || !handler_(call)) responder.reject(command_not_found_message(name));
    return;
  }
  // target's views are still valid here because call.name has not moved yet.
  Extension* extension = find_extension(target->extension);
  if (!extension) {
    call.responder.reject(plugin_not_found_message(target->extension));
    return;
  }
  // The views point into call.name, which moves with the call.
  const std::string command(target->command);
  extension->handle(command, std::move(call));
}

}  // namespace shell
