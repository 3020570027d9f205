#pragma once
// Sends notifications to the freedesktop notification service on the session bus.

#include <gio/gio.h>

#include <mutex>

#include "shell/extensions/notification/notify_request.hpp"

namespace shell {

class DesktopNotifier {
 public:
  DesktopNotifier() = default;
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Blocks while it connects to the bus (the first time, or after the bus went away), then
  // hands the call to GDBus without waiting for the reply. A failure is dropped: the page has
  // its answer already.
  void notify(const NotifyRequest& request);

 private:
  GDBusConnection* connection_locked();

  std::mutex mutex_;
  // A connection of our own: the process-wide shared one would end the process when the bus
  // goes away.
  GDBusConnection* connection_ = nullptr;
};

}  // namespace shell
