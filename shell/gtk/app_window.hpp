#pragma once
// One window of the application with its webview, made from its configuration.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/core/app_config.hpp"
#include "shell/core/command_router.hpp"
#include "shell/gtk/ipc_bridge.hpp"

namespace shell::gtk {

class AppWindow {
 public:
  // Builds and shows the window; `on_destroyed` runs once the window is gone.
  AppWindow(const WindowConfig& config, WebKitWebContext* context, const CommandRouter& router,
            const WindowIcon& icon, std::string invoke_key, std::function<void()> on_destroyed);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_realize(GtkWidget* window, gpointer self);

  std::string label_;
  std::unique_ptr<IpcBridge> bridge_;
  GtkWindow* window_ = nullptr;       // owned by GTK as a toplevel
  WebKitWebView* webview_ = nullptr;  // owned by the window
  GdkPixbuf* icon_ = nullptr;
  int disabled_functions_ = 0;  // GdkWMFunction bits the window manager should not offer
  std::function<void()> on_destroyed_;
};

}  // namespace shell::gtk
