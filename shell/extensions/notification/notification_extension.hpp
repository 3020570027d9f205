#pragma once
// The shell's notification extension ("plugin:notification|..."). On this platform it carries
// out three commands:
//   notify {options: {title?, body?, icon?}} -> null at once; the notification follows from a
//                                               background task
//   is_permission_granted                    -> true
//   request_permission                       -> "granted"

#include <memory>

#include "shell/core/extension.hpp"

namespace shell {

class DesktopNotifier;

class NotificationExtension final : public Extension {
 public:
  NotificationExtension();
  ~NotificationExtension() override;

  std::string_view name() const override { return "notification"; }
  std::expected<void, std::string> init(const Json& settings, const ExtensionHost& host) override;
  void handle(std::string_view command, CommandCall call) override;

 private:
  std::string product_name_;
  Runtime* runtime_ = nullptr;
  // Shared with the background tasks, which may outlive a call.
  std::shared_ptr<DesktopNotifier> notifier_;
};

}  // namespace shell
