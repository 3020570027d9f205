/*
 * Answers the page's notification commands. The two permission queries get fixed grants. notify
 * checks its options, resolves the page at once, then posts the display to the runtime's executor,
 * where a shared copy of the notifier does the blocking bus work.
 */
#include "shell/extensions/notification/notification_extension.hpp"

#include "shell/core/runtime.hpp"
#include "shell/extensions/notification/desktop_notifier.hpp"
#include "shell/extensions/notification/notify_request.hpp"

namespace shell {

NotificationExtension::NotificationExtension() : notifier_(std::make_shared<DesktopNotifier>()) {}

NotificationExtension::~NotificationExtension() = default;

std::expected<void, std::string> NotificationExtension::init(const Json&,
                                                             const ExtensionHost& host) {
  product_name_ = host.product_name;
  runtime_ = host.runtime;
  return {};
}

void NotificationExtension::handle(std::string_view command, CommandCall call) {
  if (command == "is_permission_granted") return call.responder.resolve(true);
  if (command == "request_permission") return call.responder.resolve("granted");
  if (command != "notify")
    return call.responder.reject("Command " + std::string(command) + " not found");

  const Json* args = std::get_if<Json>(&call.args);
  if (!args || !args->is_object() || !args->contains("options"))
    return call.responder.reject("invalid arguments for notify: missing options");
  auto request = read_notify_request(args->at("options"), product_name_);
  if (!request) return call.responder.reject(request.error());

  // Resolved before the post, so a bus failure that happens later never reaches the page.
  call.responder.resolve(nullptr);
  // Falls back to the global runtime when init has not supplied one.
  Runtime& runtime = runtime_ ? *runtime_ : Runtime::global();
  asio::post(runtime.executor(),
             [notifier = notifier_, request = std::move(*request)] { notifier->notify(request); });
}

}  // namespace shell
