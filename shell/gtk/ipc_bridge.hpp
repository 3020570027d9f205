#pragma once
// Command calls from one webview's page: the page script that carries the run key, and the
// receipt that checks the key, builds the call and answers it on the main thread.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/command_router.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

// The channel the page script posts to.
inline constexpr std::string_view ipc_channel = "shell_ipc";

// Defines window.__SHELL__.invoke(cmd, args) -> Promise, with `key` and the channel's
// postMessage held in a closure that later page code cannot reach.
std::string ipc_page_script(std::string_view key);

class IpcBridge {
 public:
  // Calls without the key are kept unanswered, up to this many per webview.
  static constexpr std::size_t max_unanswered = 1024;

  IpcBridge(const CommandRouter& router, std::string key, std::string window_label,
            std::string webview_label);
  ~IpcBridge();
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  // The content manager to create the webview with: the page script and the channel are on it.
  WebKitUserContentManager* content_manager() const { return manager_.get(); }
  // The webview whose page is asked for its address at each receipt.
  void attach(WebKitWebView* view) { view_ = view; }

 private:
  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const;
  };
  using KeptReply = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  void keep_unanswered(WebKitScriptMessageReply* reply);

  const CommandRouter& router_;
  const std::string key_;
  const std::string window_label_;
  const std::string webview_label_;
  GObjectPtr<WebKitUserContentManager> manager_;
  gulong handler_id_ = 0;
  WebKitWebView* view_ = nullptr;
  std::deque<KeptReply> unanswered_;
};

}  // namespace shell::gtk
